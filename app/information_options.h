// SPDX-License-Identifier: GPL-3.0-or-later
// The two arguments a program on a terminal is expected to answer, --version
// and --help: both are answered on standard output before Qt starts, so they
// need no display and open no window. Every other argument is Qt's, as before.
#pragma once

#include <optional>

namespace koriva::app {

// When the arguments ask for the version or the help text, prints it and
// returns the exit code (0, or 1 if standard output could not take it);
// otherwise prints nothing and returns no value. --help wins over --version.
std::optional<int> AnswerInformationOptions(int argc, const char* const* argv);

}  // namespace koriva::app
