// SPDX-License-Identifier: GPL-3.0-or-later
// A station table whose every slot names one address that the test chooses,
// so the play buttons open whatever server answer a case needs.
#pragma once

#include <string_view>

namespace koriva::test {

// Makes every slot of `urls` read `address` (cut at its maximum length).
// Only while no connection worker runs: the worker reads the slot text.
void SetStationAddress(std::string_view address);

}  // namespace koriva::test
