# SPDX-License-Identifier: GPL-3.0-or-later
# Registers tests that need the shared test rig (PulseAudio null sink,
# Icecast with /mp3 and /aac, the fixture server).
#
#   include(${PROJECT_SOURCE_DIR}/tests/rig/KorivaRig.cmake)
#   koriva_add_rig_test(NAME engine.plays_mp3
#                       COMMAND $<TARGET_FILE:engine_tests> --gtest_filter=...
#                       [WORKING_DIRECTORY dir] [TIMEOUT seconds]
#                       [ENVIRONMENT KEY=value ...] [PARALLEL] [SOUND]
#                       [PIPEWIRE [PIPEWIRE_ARGS arg ...]])
#
# There is one set of mount titles and one fixture server, and a build's
# tests share its null sink, so two tests that play, record, retitle or
# choose a fixture case at the same time would disturb each other: rig tests run
# one at a time, within a ctest run (resource lock koriva_sink) and across
# ctest runs of other build folders of this tree (the test runs under
# flock on tests/rig/.state/sink.lock). PARALLEL lifts both for a test that
# plays nothing and changes nothing shared.
#
# SOUND labels a test that plays real sound and measures what the sink
# heard: on a machine busy with other work such a test can miss by chance,
# and the test command (scripts/test.sh) gives only these a second run.
#
# PIPEWIRE registers the test a second time, as NAME.pipewire, against the
# rig's PipeWire twin (pipewire-pulse and WirePlumber beside the rig's own
# PulseAudio; rig.sh twin-acquire), with PIPEWIRE_ARGS added to its command
# (a shorter gtest filter, say): a desktop's sound server today. Only the
# normal build runs these (KORIVA_RIG_PIPEWIRE); the sanitizer builds run
# each test once.
#
# In a sanitizer build every rig test gets the sanitizer options
# (KORIVA_SANITIZER_TEST_ENVIRONMENT).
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

# Each build folder plays into a null sink of its own (the rig's default
# sink `null` stays for whatever runs by hand), so a player left running or
# the tests of another build folder are never heard in this one's recordings.
# PULSE_SINK makes it the default of every PulseAudio client the tests start;
# KORIVA_RIG_SINK tells RigEnv and SinkRecorder which monitor to record.
get_filename_component(_koriva_build_name "${CMAKE_BINARY_DIR}" NAME)
string(MAKE_C_IDENTIFIER "${_koriva_build_name}" _koriva_build_name)
string(MD5 _koriva_build_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${_koriva_build_hash}" 0 6 _koriva_build_hash)
set(KORIVA_RIG_BUILD_SINK "koriva_${_koriva_build_name}_${_koriva_build_hash}")

# What a test process needs to reach the rig; the env file carries the same
# values (with the shared sink) and the per-run passwords.
set(KORIVA_RIG_TEST_ENVIRONMENT
    "KORIVA_RIG_ENV=${KORIVA_RIG_ENV_FILE}"
    "PULSE_SERVER=unix:${KORIVA_RIG_RUNTIME_DIR}/pulse/native"
    "XDG_RUNTIME_DIR=${KORIVA_RIG_RUNTIME_DIR}"
    "PULSE_SINK=${KORIVA_RIG_BUILD_SINK}"
    "KORIVA_RIG_SINK=${KORIVA_RIG_BUILD_SINK}"
    "QT_QPA_PLATFORM=offscreen"
    # The program keeps its volume in the user's settings: the tests' own,
    # never the settings of whoever runs them.
    "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-config")

# The PipeWire twin's sound server, for the tests registered with PIPEWIRE.
if(KORIVA_SANITIZE)
    set(_koriva_rig_pipewire_default OFF)
else()
    set(_koriva_rig_pipewire_default ON)
endif()
option(KORIVA_RIG_PIPEWIRE "Run the sound tests marked PIPEWIRE once more under PipeWire"
    ${_koriva_rig_pipewire_default})
set(KORIVA_RIG_PIPEWIRE_RUNTIME_DIR "${KORIVA_RIG_STATE_DIR}/pipewire/runtime")
set(KORIVA_RIG_PIPEWIRE_ENVIRONMENT
    "PULSE_SERVER=unix:${KORIVA_RIG_PIPEWIRE_RUNTIME_DIR}/pulse/native"
    "XDG_RUNTIME_DIR=${KORIVA_RIG_PIPEWIRE_RUNTIME_DIR}"
    # The server the test plays on, and the one its sound-kill and
    # sound-start (rig.sh) are for.
    "KORIVA_RIG_SOUND=pipewire"
    "KORIVA_RIG_SOUND_TWIN=pipewire")

function(_koriva_rig_register_fixture)
    get_property(done GLOBAL PROPERTY KORIVA_RIG_FIXTURE_REGISTERED)
    if(done)
        return()
    endif()
    set_property(GLOBAL PROPERTY KORIVA_RIG_FIXTURE_REGISTERED TRUE)
    find_program(KORIVA_BASH bash REQUIRED)
    add_test(NAME rig.start COMMAND ${KORIVA_BASH} "${KORIVA_RIG_DIR}/rig.sh" acquire
        ${KORIVA_RIG_BUILD_SINK})
    add_test(NAME rig.stop COMMAND ${KORIVA_BASH} "${KORIVA_RIG_DIR}/rig.sh" release
        ${KORIVA_RIG_BUILD_SINK})
    set_tests_properties(rig.start PROPERTIES FIXTURES_SETUP koriva_rig TIMEOUT 120)
    set_tests_properties(rig.stop PROPERTIES FIXTURES_CLEANUP koriva_rig TIMEOUT 60)
    if(KORIVA_RIG_PIPEWIRE)
        add_test(NAME rig.pipewire.start COMMAND ${KORIVA_BASH} "${KORIVA_RIG_DIR}/rig.sh" twin-acquire
            ${KORIVA_RIG_BUILD_SINK})
        add_test(NAME rig.pipewire.stop COMMAND ${KORIVA_BASH} "${KORIVA_RIG_DIR}/rig.sh" twin-release
            ${KORIVA_RIG_BUILD_SINK})
        # Inside the rig's fixture, which made the state folder and runs the
        # station.
        set_tests_properties(rig.pipewire.start PROPERTIES FIXTURES_SETUP koriva_rig_pipewire
            FIXTURES_REQUIRED koriva_rig TIMEOUT 120)
        set_tests_properties(rig.pipewire.stop PROPERTIES FIXTURES_CLEANUP koriva_rig_pipewire
            FIXTURES_REQUIRED koriva_rig TIMEOUT 60)
    endif()
endfunction()

function(koriva_add_rig_test)
    cmake_parse_arguments(PARSE_ARGV 0 ARG "PARALLEL;SOUND;PIPEWIRE" "NAME;WORKING_DIRECTORY;TIMEOUT"
        "COMMAND;ENVIRONMENT;PIPEWIRE_ARGS")
    if(NOT ARG_NAME OR NOT ARG_COMMAND)
        message(FATAL_ERROR "koriva_add_rig_test needs NAME and COMMAND")
    endif()
    _koriva_rig_register_fixture()
    set(wd_args)
    if(ARG_WORKING_DIRECTORY)
        set(wd_args WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}")
    endif()
    set(command ${ARG_COMMAND})
    if(NOT ARG_PARALLEL)
        # Behind flock the program is no longer the first word, where CMake
        # would have turned a target name into its file.
        list(GET command 0 program)
        if(TARGET ${program})
            list(REMOVE_AT command 0)
            list(PREPEND command "$<TARGET_FILE:${program}>")
        endif()
        find_program(KORIVA_FLOCK flock REQUIRED)
        # -o: the test does not inherit the lock's descriptor, so a sound server
        # it restarts (PipeWire closes nothing it was given) does not hold the
        # lock after the test.
        list(PREPEND command ${KORIVA_FLOCK} -o "${KORIVA_RIG_STATE_DIR}/sink.lock")
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    set(names ${ARG_NAME})
    if(ARG_PIPEWIRE AND KORIVA_RIG_PIPEWIRE)
        list(APPEND names ${ARG_NAME}.pipewire)
    endif()
    foreach(name IN LISTS names)
        set(environment "${KORIVA_RIG_TEST_ENVIRONMENT};${KORIVA_SANITIZER_TEST_ENVIRONMENT};${ARG_ENVIRONMENT}")
        set(fixtures koriva_rig)
        set(args)
        if(name STREQUAL "${ARG_NAME}.pipewire")
            # Later entries of ENVIRONMENT win.
            string(APPEND environment ";${KORIVA_RIG_PIPEWIRE_ENVIRONMENT}")
            list(APPEND fixtures koriva_rig_pipewire)
            set(args ${ARG_PIPEWIRE_ARGS})
        endif()
        add_test(NAME ${name} COMMAND ${command} ${args} ${wd_args})
        set_tests_properties(${name} PROPERTIES
            FIXTURES_REQUIRED "${fixtures}"
            TIMEOUT ${ARG_TIMEOUT}
            ENVIRONMENT "${environment}")
        if(ARG_SOUND)
            set_tests_properties(${name} PROPERTIES LABELS sound)
        endif()
        if(NOT ARG_PARALLEL)
            set_tests_properties(${name} PROPERTIES RESOURCE_LOCK koriva_sink)
        endif()
    endforeach()
endfunction()
