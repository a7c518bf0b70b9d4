// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the time code of tests/rig/own_station.sh's /clock in a recording:
// second n of the feed sounds at 300 Hz x 2^((n mod 60)/12). Where the
// heard second steps on, the moment it was heard less the second it names
// is the delay behind the feed, up to a constant (the feed's own start) and
// modulo a minute: enough to compare the delay at two times.
#pragma once

#include "sink_recorder.h"

#include <optional>

namespace koriva::test {

// The median of (time heard - second named) mod 60 over the steps heard in
// [from, to) seconds since the recording's start; nothing when fewer than
// three steps were heard.
[[nodiscard]] std::optional<double> timeCodeOffset(const Recording& r, double from, double to);

// How much later than at `earlier` a recording plays the feed at `later`
// (both timeCodeOffset), in seconds, within half a minute either way.
[[nodiscard]] double delayGrowth(double earlier, double later);

}  // namespace koriva::test
