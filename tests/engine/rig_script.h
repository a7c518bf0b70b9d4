// SPDX-License-Identifier: GPL-3.0-or-later
// The rig's own commands (tests/rig/rig.sh: sound-kill, spare-start,
// programme-start, ...) run from a test. KORIVA_RIG_SCRIPT is the script's
// path, defined by each test binary that includes this.
#pragma once

#include "child_process.h"

#include <chrono>
#include <string>
#include <vector>

namespace koriva::test {

// Runs tests/rig/rig.sh with `args` and waits for it, a minute at most: true
// when it did what was asked.
inline bool runRig(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"bash", KORIVA_RIG_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv, ChildProcess::Output::Discard);
    const auto status = child.waitFor(std::chrono::seconds(60));
    return status.has_value() && *status == 0;
}

}  // namespace koriva::test
