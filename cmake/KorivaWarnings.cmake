# SPDX-License-Identifier: GPL-3.0-or-later
# The warnings we keep our own code free of. They are errors only when asked
# (KORIVA_WERROR, on in scripts/test.sh): a packager's build with other
# flags, another optimisation level or another compiler must never fail on
# a warning that is new there.
option(KORIVA_WERROR "Treat warnings in the project's own code as errors" OFF)
add_library(koriva_warnings INTERFACE)
target_compile_options(koriva_warnings INTERFACE
    -Wall -Wextra -Wpedantic $<$<BOOL:${KORIVA_WERROR}>:-Werror>
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual>
    -Wshadow -Wconversion -Wno-sign-conversion)
