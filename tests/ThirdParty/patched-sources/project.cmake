# A small project built the way cmake/ThirdParty.cmake builds a patched
# third-party library: its sources listed from the pristine tree, every file
# of the patch swapped in for its twin.
cmake_minimum_required(VERSION 3.25)
project(patched_sources C)
include(${DOVERAZ_CMAKE_DIR}/PatchSources.cmake)
set(pristine ${CMAKE_CURRENT_SOURCE_DIR}/pristine)
doveraz_patch_sources(patched demo ${pristine} ${CMAKE_CURRENT_SOURCE_DIR}/${PATCH})
set(sources ${pristine}/main.c ${pristine}/first.c ${pristine}/second.c)
doveraz_use_patched(sources ${pristine} ${patched} ${patched_FILES})
add_executable(demo ${sources})
