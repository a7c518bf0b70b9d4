# SPDX-License-Identifier: GPL-3.0-or-later
# The update check and the menu commands, added to the program's core library
# (included from app/CMakeLists.txt). The station web host is a build setting
# (KORIVA_WEB_HOST, top level); only the sources that read station_info.h
# need it, but a definition on the library is the simplest place for it.
target_sources(koriva_app_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/form1_menu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/form1_update.cpp
    ${CMAKE_CURRENT_LIST_DIR}/message_dialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/message_dialog.h
    ${CMAKE_CURRENT_LIST_DIR}/station_info.h)
target_compile_definitions(koriva_app_core PRIVATE "KORIVA_WEB_HOST=\"${KORIVA_WEB_HOST}\"")
target_link_libraries(koriva_app_core PUBLIC koriva_update)
