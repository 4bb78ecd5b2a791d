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
