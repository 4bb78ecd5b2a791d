# doveraz_add_test(tst_Name [SOURCES file...] [LIBRARIES lib...] [LABELS label...] [TIMEOUT seconds]
#                  [DBUS_CONFIG file])
#
# One executable per test file, named after it (tests/Git/tst_GitStore.cpp gives
# tst_GitStore), run offscreen with the shared test main that gives every run a
# fresh HOME and XDG folders. Labels:
#   dbus     run under dbus-run-session (a private session bus that activates
#            no services, tests/support/dbus-session.conf)
#   keyring  as dbus, with a gnome-keyring Secret Service started in a fresh HOME
#   asan     store, index and JSON code that must pass the asan preset (informative)
# DBUS_CONFIG runs a dbus test on a private bus of that configuration instead
# (for a test that needs particular activatable services).
find_program(DOVERAZ_DBUS_RUN_SESSION dbus-run-session)

function(doveraz_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT;DBUS_CONFIG" "SOURCES;LIBRARIES;LABELS" ${ARGN})
    if(NOT ARG_SOURCES)
        set(ARG_SOURCES ${name}.cpp)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()

    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE DoverazTestSupport Doveraz ${ARG_LIBRARIES})
    target_precompile_headers(${name} REUSE_FROM DoverazTestPch)
    doveraz_target_defaults(${name})

    # A test file's classes are moc'ed from the file alone: they take nothing
    # from its headers. AUTOMOC would also follow every include, to learn when
    # to run again, and that costs seconds per test.
    set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF)
    set(moc_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_moc)
    foreach(source IN LISTS ARG_SOURCES)
        get_filename_component(base ${source} NAME_WE)
        get_filename_component(source ${source} ABSOLUTE)
        add_custom_command(OUTPUT ${moc_dir}/${base}.moc
            COMMAND Qt6::moc -o ${moc_dir}/${base}.moc ${source}
            DEPENDS ${source} Qt6::moc
            COMMENT "Running moc on ${base}.cpp"
            VERBATIM)
        target_sources(${name} PRIVATE ${moc_dir}/${base}.moc)
    endforeach()
    target_include_directories(${name} PRIVATE ${moc_dir})

    set(command $<TARGET_FILE:${name}>)
    if(NOT ARG_DBUS_CONFIG)
        set(ARG_DBUS_CONFIG ${CMAKE_SOURCE_DIR}/tests/support/dbus-session.conf)
    endif()
    set(private_bus ${DOVERAZ_DBUS_RUN_SESSION} --config-file=${ARG_DBUS_CONFIG} --)
    if("keyring" IN_LIST ARG_LABELS)
        set(command ${private_bus} ${CMAKE_SOURCE_DIR}/tests/support/with-keyring.sh ${command})
    elseif("dbus" IN_LIST ARG_LABELS)
        set(command ${private_bus} ${command})
    endif()
    add_test(NAME ${name} COMMAND ${command})
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        LABELS "${ARG_LABELS}"
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;DOVERAZ_SOURCE_DIR=${CMAKE_SOURCE_DIR};DOVERAZ_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()

# doveraz_add_benchmark(bench_Name [SOURCES file...] [LIBRARIES lib...])
# Google Benchmark programs: built with everything else, run by hand, never by ctest.
function(doveraz_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    if(NOT ARG_SOURCES)
        set(ARG_SOURCES ${name}.cpp)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LIBRARIES})
    doveraz_target_defaults(${name})
    # Benchmarks declare no QObject classes: nothing for moc, and no unit of
    # moc output to compile with the shared precompiled header.
    set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF)
endfunction()
