// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/device_settings.h"

#include "core/no_destructor.h"
#include "koriva_audio.h"

#include <mutex>

namespace koriva::audio {
namespace {

// Kept from one BASS_Init to the next, as the program sets them once.
struct Store {
    std::mutex mutex;       // protects what follows
    DeviceOptions options;  // written by BASS_SetConfig, read by BASS_Init
};

Store& store()
{
    static NoDestructor<Store> instance;
    return instance.get();
}

}  // namespace

bool is_device_option(std::uint32_t option)
{
    return option == KORIVA_CONFIG_DEVICE_RECOVER || option == KORIVA_CONFIG_DEVICE_IDLE;
}

std::int32_t set_device_option(std::uint32_t option, std::uint32_t value)
{
    if (!is_device_option(option))
        return KORIVA_ERR_NOT_AVAILABLE;
    if (value > 1)
        return KORIVA_ERR_PARAM;
    Store& s = store();
    std::lock_guard lock(s.mutex);
    (option == KORIVA_CONFIG_DEVICE_RECOVER ? s.options.recover : s.options.idle) = value != 0;
    return KORIVA_OK;
}

DeviceOptions current_device_options()
{
    Store& s = store();
    std::lock_guard lock(s.mutex);
    return s.options;
}

}  // namespace koriva::audio
