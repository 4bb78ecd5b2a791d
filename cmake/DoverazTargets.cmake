# Settings every Doveraz target shares: sanitizers when asked for, and
# third-party headers as SYSTEM includes so their warnings stay out of ours.
function(doveraz_target_defaults target)
    if(DOVERAZ_SANITIZE)
        target_compile_options(${target} PRIVATE ${DOVERAZ_SANITIZER_FLAGS})
        target_link_options(${target} PRIVATE ${DOVERAZ_SANITIZER_FLAGS})
    endif()
endfunction()

# Collects the sources of a library folder: one class per .h/.cpp pair, one
# folder per subsystem, so adding a class never means editing this list.
function(doveraz_collect_sources out dir)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${dir}/*.cpp ${dir}/*.h)
    set(${out} ${sources} PARENT_SCOPE)
endfunction()

# moc's file list is only refreshed when one of its known inputs changes, so a
# file that a glob picks up later (after a pull or a merge) would never be run
# through moc. When the collected list changes, drop the autogen timestamp so
# the next build rescans every file.
function(doveraz_autogen_depends target)
    get_target_property(sources ${target} SOURCES)
    string(SHA1 hash "${sources}")
    if(NOT hash STREQUAL "${DOVERAZ_AUTOGEN_SOURCES_${target}}")
        file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
        set(DOVERAZ_AUTOGEN_SOURCES_${target} ${hash} CACHE INTERNAL "Sources last seen by moc")
    endif()
endfunction()

# Unity builds (CMAKE_UNITY_BUILD, on in the default preset) compile a
# library's sources as a few combined units, so the Qt headers are parsed once
# per unit instead of once per file. Units are cut from one folder at a time,
# at most DOVERAZ_UNITY_GROUP_SIZE files each, so a file added in one folder
# never regroups another: file-local names need only differ within a folder.
set(DOVERAZ_UNITY_GROUP_SIZE 12 CACHE STRING "Most source files in one unity unit")
function(doveraz_unity_groups target)
    if(NOT DOVERAZ_UNITY_BUILD)
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
        if(NOT source MATCHES "\\.cpp$" OR source MATCHES "^${CMAKE_BINARY_DIR}/")
            continue()
        endif()
        get_filename_component(dir ${source} DIRECTORY)
        file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${dir})
        string(MAKE_C_IDENTIFIER "${folder}" folder)
        if(NOT DEFINED files_in_${folder})
            set(files_in_${folder} 0)
        endif()
        math(EXPR unit "${files_in_${folder}} / ${DOVERAZ_UNITY_GROUP_SIZE}")
        math(EXPR files_in_${folder} "${files_in_${folder}} + 1")
        set_source_files_properties(${source} PROPERTIES UNITY_GROUP ${folder}_${unit})
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    # A coroutine's frame holding a file-local type reads, to GCC, as a header
    # type with internal linkage once the file is included into a unit.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()
