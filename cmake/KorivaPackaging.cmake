# The Debian package: `cpack -G DEB` in a build folder makes
# koriva-fm-player_1.0.0.0_<arch>.deb from the install rules (the program,
# its engine library in a private folder, the desktop entry, the AppStream
# metainfo and the icons). Included last, after every install rule.
set(CPACK_PACKAGE_NAME "koriva-fm-player")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "KORIVA FM")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Streamplayer for MP3 and AAC+ Audio Streams")
set(CPACK_PACKAGE_DESCRIPTION
    "KORIVA FM PLAYER plays the internet radio station KORIVA FM in AAC+ 64 kbit/s or MP3 128 kbit/s, shows the station name, bitrate and the title now playing, and has a volume slider and a level meter.")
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
# The libraries the program and the engine link (Qt, FFmpeg, libcurl, SDL2)
# become the package's dependencies; the engine itself is in the package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_GENERATOR "DEB")
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
