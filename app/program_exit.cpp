// SPDX-License-Identifier: GPL-3.0-or-later
#include "program_exit.h"

#include <cstdio>
#include <cstdlib>

// _Exit skips the atexit handlers, and with them LeakSanitizer's own check
// at the end of the process: without the call below a sanitizer build would
// never report a leak of the whole program.
#if defined(__SANITIZE_ADDRESS__)
#define KORIVA_CHECK_LEAKS_AT_END 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define KORIVA_CHECK_LEAKS_AT_END 1
#endif
#endif

#ifdef KORIVA_CHECK_LEAKS_AT_END
#include <sanitizer/lsan_interface.h>
#endif

namespace koriva::app {

void EndProcess(int code)
{
    std::fflush(nullptr);
#ifdef KORIVA_CHECK_LEAKS_AT_END
    // Threads still running keep what they use reachable from their stacks,
    // so only what nothing points to any more counts. A leak ends the
    // process here, with the sanitizer's exit code instead of `code`.
    __lsan_do_leak_check();
#endif
    std::_Exit(code);
}

}  // namespace koriva::app
