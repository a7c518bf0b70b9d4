// SPDX-License-Identifier: GPL-3.0-or-later
// Ending the process.
#pragma once

namespace koriva::app {

// Ends the process now with `code`, without running static destructors: a
// connection worker or an engine thread may still be running, and must not
// find the objects it uses torn down under it. Output is flushed first.
[[noreturn]] void EndProcess(int code);

}  // namespace koriva::app
