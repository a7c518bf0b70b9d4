// SPDX-License-Identifier: GPL-3.0-or-later
#include "mount_station_table.h"

#include "station_table.h"

#include <algorithm>
#include <cstring>

namespace {

// Written by the test on the UI thread while no worker runs; read by the
// connection worker it starts afterwards.
char aacAddress[1024] = "http://127.0.0.1:1/no-aac-chosen";
char mp3Address[1024] = "http://127.0.0.1:1/no-mp3-chosen";

template <std::size_t N>
void setAddress(char (&buffer)[N], std::string_view address)
{
    const std::size_t length = std::min(address.size(), N - 1);
    std::memcpy(buffer, address.data(), length);
    buffer[length] = '\0';
}

}  // namespace

const char* const urls[kStationSlots] = {aacAddress, aacAddress, mp3Address, aacAddress, mp3Address, mp3Address};

namespace koriva::test {

void SetStationMounts(std::string_view aac, std::string_view mp3)
{
    setAddress(aacAddress, aac);
    setAddress(mp3Address, mp3);
}

}  // namespace koriva::test
