# Configures, builds and runs the small project of this folder with each
# patch: every file a patch changes is compiled from the patched copy, and a
# patched file the build would not compile stops the configure.
function(configure patch result_var output_var)
    set(binary ${BINARY_DIR}/${patch})
    file(REMOVE_RECURSE ${binary} ${BINARY_DIR}/source)
    # The project file is named apart, so the test folders' glob does not take it.
    file(COPY ${SOURCE_DIR}/pristine ${SOURCE_DIR}/two-sources.patch ${SOURCE_DIR}/unbuilt-file.patch
        DESTINATION ${BINARY_DIR}/source)
    configure_file(${SOURCE_DIR}/project.cmake ${BINARY_DIR}/source/CMakeLists.txt COPYONLY)
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${BINARY_DIR}/source -B ${binary} -G ${GENERATOR}
        -DDOVERAZ_CMAKE_DIR=${DOVERAZ_CMAKE_DIR} -DPATCH=${patch}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    set(${result_var} ${result} PARENT_SCOPE)
    set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

configure(two-sources.patch result output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "configure failed:\n${output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR}/two-sources.patch
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "build failed:\n${output}")
endif()
execute_process(COMMAND ${BINARY_DIR}/two-sources.patch/demo OUTPUT_VARIABLE shown RESULT_VARIABLE result)
string(STRIP "${shown}" shown)
if(NOT shown STREQUAL "first patched second patched")
    message(FATAL_ERROR "the program built from a patch of two sources says \"${shown}\"")
endif()

configure(unbuilt-file.patch result output)
if(result EQUAL 0 OR NOT output MATCHES "notes.txt is patched")
    message(FATAL_ERROR "a patch of a file the build does not compile was configured:\n${output}")
endif()
message(STATUS "every patched file is built; a patched file left out stops the configure")
