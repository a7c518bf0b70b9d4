// SPDX-License-Identifier: GPL-3.0-or-later
// The test's station table: six slots, all pointing at one buffer that the
// test rewrites between cases (the engine copies the address when it opens).
#include "hostile_station_table.h"

#include "station_table.h"

#include <algorithm>
#include <cstring>

namespace {

// Written by the test on the UI thread while no worker runs; read by the
// connection worker it starts afterwards.
char stationAddress[2048] = "http://127.0.0.1:1/no-case-chosen";

}  // namespace

const char* const urls[kStationSlots] = {stationAddress, stationAddress, stationAddress,
                                         stationAddress, stationAddress, stationAddress};

namespace koriva::test {

void SetStationAddress(std::string_view address)
{
    const std::size_t length = std::min(address.size(), sizeof stationAddress - 1);
    std::memcpy(stationAddress, address.data(), length);
    stationAddress[length] = '\0';
}

}  // namespace koriva::test
