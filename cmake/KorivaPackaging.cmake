# SPDX-License-Identifier: GPL-3.0-or-later
# What an installation carries besides the program, its engine and the
# desktop files: the manual page, and the copyright file and upstream
# changelog that Debian asks of every package (packaging/). The Debian
# package itself is built from debian/ (dpkg-buildpackage), whose debhelper
# tools install the copyright file and the changelogs on their own: it turns
# KORIVA_INSTALL_DOCS off. Included last, after every install rule.
option(KORIVA_INSTALL_DOCS "Install the copyright file and the upstream changelog" ON)

# The manual page names the folders as installed (the multiarch library
# folder under debhelper, lib/ elsewhere).
set(KORIVA_MAN_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}/koriva-fm-player")
set(KORIVA_MAN_DATADIR "${CMAKE_INSTALL_FULL_DATADIR}")
configure_file("${PROJECT_SOURCE_DIR}/packaging/koriva-fm-player.1.in"
    "${CMAKE_CURRENT_BINARY_DIR}/packaging/koriva-fm-player.1" @ONLY)

# Compressed with gzip at its best, without a name or time stamp in the
# header, so that every build makes the same bytes.
find_program(KORIVA_GZIP gzip REQUIRED)
set(_koriva_compressed)
foreach(source "${CMAKE_CURRENT_BINARY_DIR}/packaging/koriva-fm-player.1" "${PROJECT_SOURCE_DIR}/packaging/changelog")
    get_filename_component(name "${source}" NAME)
    set(out "${CMAKE_CURRENT_BINARY_DIR}/packaging/compressed/${name}")
    add_custom_command(OUTPUT "${out}.gz"
        COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${out}"
        COMMAND ${KORIVA_GZIP} -9nf "${out}"
        DEPENDS "${source}"
        COMMENT "Compressing ${name}"
        VERBATIM)
    list(APPEND _koriva_compressed "${out}.gz")
endforeach()
add_custom_target(koriva_packaging_docs ALL DEPENDS ${_koriva_compressed})

install(FILES "${CMAKE_CURRENT_BINARY_DIR}/packaging/compressed/koriva-fm-player.1.gz"
    DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
if(KORIVA_INSTALL_DOCS)
    # packaging/copyright is a link to this one file.
    install(FILES "${PROJECT_SOURCE_DIR}/debian/copyright"
        "${CMAKE_CURRENT_BINARY_DIR}/packaging/compressed/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/koriva-fm-player")
endif()
