# SPDX-License-Identifier: GPL-3.0-or-later
# The hardening a Debian package is expected to have (hardening-check checks
# the installed program and engine for it): position-independent
# executables, stack protection, fortified libc calls, control-flow
# protection, and relocations that are read-only and bound at start. On by
# default, so a build from this tree is hardened whoever makes it. A
# packager's own flags win: what the given CMAKE_<LANG>_FLAGS already choose
# (as dpkg-buildflags does for the stack protector and _FORTIFY_SOURCE) is
# left as given. Sanitizer builds are for finding faults, not for shipping,
# and their instrumentation checks the same things on its own: they are
# left out.
option(KORIVA_HARDENING "Build hardened (PIE, stack protector, _FORTIFY_SOURCE, relro and now)" ON)

if(KORIVA_HARDENING AND NOT KORIVA_SANITIZE)
    # With CMAKE_POSITION_INDEPENDENT_CODE this links executables with -pie.
    include(CheckPIESupported)
    check_pie_supported(LANGUAGES C CXX)

    include(CheckCCompilerFlag)
    include(CheckCXXCompilerFlag)
    set(_koriva_given_flags "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}")
    # cf-protection is x86's; each only where both compilers have it.
    foreach(feature stack-protector-strong stack-clash-protection cf-protection)
        string(REPLACE "stack-protector-strong" "stack-protector" family "${feature}")
        if(_koriva_given_flags MATCHES "-f(no-)?${family}")
            continue()
        endif()
        string(MAKE_C_IDENTIFIER "KORIVA_HAS_${feature}" have)
        check_c_compiler_flag(-f${feature} ${have}_C)
        check_cxx_compiler_flag(-f${feature} ${have}_CXX)
        if(${have}_C AND ${have}_CXX)
            add_compile_options(-f${feature})
        endif()
    endforeach()
    # Fortified calls need the optimiser: glibc warns without it.
    if(NOT _koriva_given_flags MATCHES "_FORTIFY_SOURCE")
        add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
    endif()
    add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
