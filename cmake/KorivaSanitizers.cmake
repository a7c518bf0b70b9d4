# SPDX-License-Identifier: GPL-3.0-or-later
# KORIVA_SANITIZE selects sanitizers for the whole build:
#   -DKORIVA_SANITIZE=address,undefined   or   -DKORIVA_SANITIZE=thread
set(KORIVA_SANITIZE "" CACHE STRING "Comma-separated sanitizers (address,undefined | thread)")
if(KORIVA_SANITIZE)
    add_compile_options(-fsanitize=${KORIVA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${KORIVA_SANITIZE})
endif()

# What every test of a sanitizer build runs with. Each sanitizer ends the
# process with an exit code of its own (86 address and leak, 87 undefined
# behaviour, 88 thread), so a report can never pass for an expected exit
# code such as 1; the suppression files list third-party code only.
# ThreadSanitizer ignores what the intercepted calls of libraries that are
# not built for it touch (libpulse; tests/engine/tsan.supp says why).
set(KORIVA_SANITIZER_TEST_ENVIRONMENT)
if(KORIVA_SANITIZE)
    set(_koriva_supp "${PROJECT_SOURCE_DIR}/tests/engine")
    set(KORIVA_SANITIZER_TEST_ENVIRONMENT
        "ASAN_OPTIONS=detect_leaks=1:exitcode=86"
        "LSAN_OPTIONS=suppressions=${_koriva_supp}/lsan.supp:print_suppressions=0:exitcode=86"
        "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=87"
        "TSAN_OPTIONS=suppressions=${_koriva_supp}/tsan.supp:print_suppressions=0:halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:exitcode=88")
endif()
