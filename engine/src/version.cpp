// SPDX-License-Identifier: GPL-3.0-or-later
// Compiled once per library variant, so a test variant can report another
// version while sharing everything else.
#include "version.h"
#include "core/error.h"
#include "koriva_audio.h"

extern "C" uint32_t BASS_GetVersion(void)
{
    koriva::audio::set_error(KORIVA_OK);
    return koriva::audio::kReportedVersion;
}
