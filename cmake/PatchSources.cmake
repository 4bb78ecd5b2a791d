# doveraz_patch_sources(out name pristine patch): the files that patch changes,
# copied from the pristine tree into the build folder and patched there; out
# names the copy's folder and ${out}_FILES lists the patched files, relative
# to either tree. Done again only when the patch or one of those files
# changes, so a re-configure rebuilds nothing. A patch that no longer applies
# stops the configure: a third-party source that changed under it is never
# built unpatched.
function(doveraz_patch_sources out name pristine patch)
    set(copy ${CMAKE_BINARY_DIR}/patched/${name})
    file(STRINGS ${patch} targets REGEX "^\\+\\+\\+ b/")
    list(TRANSFORM targets REPLACE "^\\+\\+\\+ b/([^\t]*).*$" "\\1")
    if(NOT targets)
        message(FATAL_ERROR "${patch} changes no file")
    endif()
    file(SHA256 ${patch} fingerprint)
    foreach(target IN LISTS targets)
        if(NOT EXISTS ${pristine}/${target})
            message(FATAL_ERROR "${patch}: ${pristine}/${target} is missing: run scripts/bootstrap")
        endif()
        file(SHA256 ${pristine}/${target} hash)
        string(APPEND fingerprint " ${target} ${hash}")
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patch})
    if(EXISTS ${copy}/.fingerprint)
        file(READ ${copy}/.fingerprint applied)
        if(applied STREQUAL fingerprint)
            set(${out} ${copy} PARENT_SCOPE)
            set(${out}_FILES ${targets} PARENT_SCOPE)
            return()
        endif()
    endif()
    file(REMOVE_RECURSE ${copy})
    foreach(target IN LISTS targets)
        get_filename_component(folder ${copy}/${target} DIRECTORY)
        file(COPY ${pristine}/${target} DESTINATION ${folder})
    endforeach()
    find_program(DOVERAZ_PATCH patch REQUIRED)
    execute_process(COMMAND ${DOVERAZ_PATCH} --batch --forward --no-backup-if-mismatch -p1 -d ${copy} -i ${patch}
        RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(failed)
        file(REMOVE_RECURSE ${copy})
        message(FATAL_ERROR "${patch} does not apply to ${pristine}:\n${output}")
    endif()
    file(WRITE ${copy}/.fingerprint "${fingerprint}")
    set(${out} ${copy} PARENT_SCOPE)
    set(${out}_FILES ${targets} PARENT_SCOPE)
endfunction()

# doveraz_use_patched(sources_var pristine copy files...): every patched file
# of the list (from doveraz_patch_sources) takes the place of its pristine
# twin in the sources. A patched file that is not among them stops the
# configure: it would be patched and never compiled. So does a patched
# header: the pristine sources beside it would still include the pristine one
# (a quoted include looks in the includer's folder first).
function(doveraz_use_patched sources_var pristine copy)
    set(sources ${${sources_var}})
    foreach(file IN LISTS ARGN)
        if(NOT file MATCHES "\\.(c|cc|cpp|cxx)$")
            message(FATAL_ERROR "${file} is patched, but only source files can be: patch the sources that use it")
        endif()
        set(swapped)
        set(found FALSE)
        foreach(source IN LISTS sources)
            if(source STREQUAL "${pristine}/${file}")
                set(source ${copy}/${file})
                set(found TRUE)
            endif()
            list(APPEND swapped ${source})
        endforeach()
        if(NOT found)
            message(FATAL_ERROR "${file} is patched but not among the sources built from ${pristine}")
        endif()
        set(sources ${swapped})
    endforeach()
    set(${sources_var} ${sources} PARENT_SCOPE)
endfunction()

# doveraz_debian_source(out name): the unpacked source tree of a package
# listed in third_party/debian-sources.list, at the version listed there.
# scripts/bootstrap fetched it and stamped it with that version; a tree of
# another version, or a .dsc other than the listed one, stops the configure.
# A further work tree of a clone reads the sources its main work tree fetched
# (they are only read; patched copies go to the build folder).
function(doveraz_debian_source out name)
    set(list_file ${CMAKE_SOURCE_DIR}/third_party/debian-sources.list)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
    file(STRINGS ${list_file} entries REGEX "^${name} ")
    list(LENGTH entries count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "${list_file} must list ${name} once")
    endif()
    string(REPLACE " " ";" entry "${entries}")
    list(GET entry 1 version)
    list(GET entry 2 dsc_sha256)
    string(REGEX REPLACE "-[^-]*$" "" upstream ${version})
    string(REGEX REPLACE "^[0-9]+:" "" file_version ${version})
    set(folders ${CMAKE_SOURCE_DIR}/third_party/debian-sources)
    execute_process(COMMAND git rev-parse --path-format=absolute --git-common-dir
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE git_common
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_result)
    if(git_result EQUAL 0)
        get_filename_component(main_tree ${git_common} DIRECTORY)
        list(APPEND folders ${main_tree}/third_party/debian-sources)
    endif()
    foreach(folder IN LISTS folders)
        set(tree ${folder}/${name}-${upstream})
        if(NOT EXISTS ${tree}/.doveraz-version)
            continue()
        endif()
        file(READ ${tree}/.doveraz-version stamp)
        string(STRIP "${stamp}" stamp)
        if(NOT stamp STREQUAL version)
            message(FATAL_ERROR "${tree} holds ${name} ${stamp}, not ${version}: run scripts/bootstrap")
        endif()
        file(SHA256 ${folder}/${name}_${file_version}.dsc fetched_sha256)
        if(NOT fetched_sha256 STREQUAL dsc_sha256)
            message(FATAL_ERROR "${folder}/${name}_${file_version}.dsc is not the one ${list_file} names: run scripts/bootstrap")
        endif()
        set(${out} ${tree} PARENT_SCOPE)
        return()
    endforeach()
    message(FATAL_ERROR "the source of ${name} ${version} is missing: run scripts/bootstrap")
endfunction()
