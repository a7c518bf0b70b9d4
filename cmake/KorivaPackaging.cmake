# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package: `cpack -G DEB` in a build folder makes
# koriva-fm-player_1.0.0.0_<arch>.deb from the install rules (the program,
# its engine library in a private folder, the desktop entry, the AppStream
# metainfo and the icons, and what Debian asks of every package: the
# copyright file, the changelog and the manual page, from packaging/).
# Included last, after every install rule.

# Debian wants the changelog and the manual page compressed with gzip at its
# best, without a name or time stamp in the header, so that every build
# makes the same bytes.
find_program(KORIVA_GZIP gzip REQUIRED)
set(_koriva_packaging "${PROJECT_SOURCE_DIR}/packaging")
set(_koriva_compressed)
foreach(file changelog koriva-fm-player.1)
    set(out "${CMAKE_CURRENT_BINARY_DIR}/packaging/${file}")
    add_custom_command(OUTPUT "${out}.gz"
        COMMAND ${CMAKE_COMMAND} -E copy "${_koriva_packaging}/${file}" "${out}"
        COMMAND ${KORIVA_GZIP} -9nf "${out}"
        DEPENDS "${_koriva_packaging}/${file}"
        COMMENT "Compressing ${file}"
        VERBATIM)
    list(APPEND _koriva_compressed "${out}.gz")
endforeach()
add_custom_target(koriva_packaging_docs ALL DEPENDS ${_koriva_compressed})

set(_koriva_docdir "${CMAKE_INSTALL_DATADIR}/doc/koriva-fm-player")
install(FILES "${_koriva_packaging}/copyright" "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz"
    DESTINATION "${_koriva_docdir}")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/packaging/koriva-fm-player.1.gz"
    DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

set(CPACK_PACKAGE_NAME "koriva-fm-player")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "KORIVA FM")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Streamplayer for MP3 and AAC+ Audio Streams")
# Debian shows the long description as it is, in lines of at most 80.
set(CPACK_PACKAGE_DESCRIPTION [=[
KORIVA FM PLAYER plays the internet radio station KORIVA FM in one small
window: one button starts the stream in AAC+ 64 kbit/s, another in MP3
128 kbit/s, a third stops it. The window shows how the connection and the
buffering go, the station name and bitrate the server announces and the title
now playing, and has a volume slider and a left and right level meter.
At start it asks the station whether a newer version is offered.]=])
set(CPACK_PACKAGE_CONTACT "KORIVA FM <player@koriva-fm.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# Debug information stays in the build folder; the package carries what runs.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME "koriva-fm-player")
set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "KORIVA FM <player@koriva-fm.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://www.koriva-fm.example/")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
# The libraries the program and the engine link (Qt, FFmpeg, libcurl, libpulse)
# become the package's dependencies; the engine itself is in the package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its Wayland platform plugin at run time, so no linked library
# names it: without it the program would not start on a Wayland desktop.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-wayland")

set(CPACK_GENERATOR "DEB")
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
