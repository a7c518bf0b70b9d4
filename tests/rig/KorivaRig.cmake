# Registers tests that need the shared test rig (PulseAudio null sink,
# Icecast with /mp3 and /aac, the fixture server).
#
#   include(${PROJECT_SOURCE_DIR}/tests/rig/KorivaRig.cmake)
#   koriva_add_rig_test(NAME engine.plays_mp3
#                       COMMAND $<TARGET_FILE:engine_tests> --gtest_filter=...
#                       [WORKING_DIRECTORY dir] [TIMEOUT seconds]
#                       [ENVIRONMENT KEY=value ...] [PARALLEL])
#
# There is one null sink, so two tests that play or record sound at the same
# time would hear each other: rig tests hold the resource lock koriva_sink
# and run one at a time. PARALLEL lifts that for a test that plays nothing.
#
# Every such test requires the CTest fixture `koriva_rig`: CTest starts the
# rig before the first of them and stops it after the last, unless the rig
# was already running when the run began (then it is left alone).
# Per directory: the variables below must exist in every directory that
# registers rig tests; the fixture itself is registered once (global property).
include_guard(DIRECTORY)

set(KORIVA_RIG_DIR "${PROJECT_SOURCE_DIR}/tests/rig")
set(KORIVA_RIG_STATE_DIR "${KORIVA_RIG_DIR}/.state")
set(KORIVA_RIG_ENV_FILE "${KORIVA_RIG_STATE_DIR}/env")
set(KORIVA_RIG_RUNTIME_DIR "${KORIVA_RIG_STATE_DIR}/runtime")

# What a test process needs to reach the rig; the same values land in the
# env file, which also carries the per-run passwords.
set(KORIVA_RIG_TEST_ENVIRONMENT
    "KORIVA_RIG_ENV=${KORIVA_RIG_ENV_FILE}"
    "PULSE_SERVER=unix:${KORIVA_RIG_RUNTIME_DIR}/pulse/native"
    "XDG_RUNTIME_DIR=${KORIVA_RIG_RUNTIME_DIR}"
    "SDL_AUDIODRIVER=pulseaudio"
    "QT_QPA_PLATFORM=offscreen")

function(_koriva_rig_register_fixture)
    get_property(done GLOBAL PROPERTY KORIVA_RIG_FIXTURE_REGISTERED)
    if(done)
        return()
    endif()
    set_property(GLOBAL PROPERTY KORIVA_RIG_FIXTURE_REGISTERED TRUE)
    find_program(KORIVA_BASH bash REQUIRED)
    add_test(NAME rig.start COMMAND ${KORIVA_BASH} "${KORIVA_RIG_DIR}/rig.sh" acquire)
    add_test(NAME rig.stop COMMAND ${KORIVA_BASH} "${KORIVA_RIG_DIR}/rig.sh" release)
    set_tests_properties(rig.start PROPERTIES FIXTURES_SETUP koriva_rig TIMEOUT 120)
    set_tests_properties(rig.stop PROPERTIES FIXTURES_CLEANUP koriva_rig TIMEOUT 60)
endfunction()

function(koriva_add_rig_test)
    cmake_parse_arguments(PARSE_ARGV 0 ARG "PARALLEL" "NAME;WORKING_DIRECTORY;TIMEOUT"
        "COMMAND;ENVIRONMENT")
    if(NOT ARG_NAME OR NOT ARG_COMMAND)
        message(FATAL_ERROR "koriva_add_rig_test needs NAME and COMMAND")
    endif()
    _koriva_rig_register_fixture()
    set(wd_args)
    if(ARG_WORKING_DIRECTORY)
        set(wd_args WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}")
    endif()
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND} ${wd_args})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    set_tests_properties(${ARG_NAME} PROPERTIES
        FIXTURES_REQUIRED koriva_rig
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "${KORIVA_RIG_TEST_ENVIRONMENT};${ARG_ENVIRONMENT}")
    if(NOT ARG_PARALLEL)
        set_tests_properties(${ARG_NAME} PROPERTIES RESOURCE_LOCK koriva_sink)
    endif()
endfunction()
