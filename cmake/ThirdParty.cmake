# Dependencies that Debian does not package, from third_party/node_modules
# (installed by scripts/bootstrap from the lock file).
set(DOVERAZ_NODE_MODULES ${CMAKE_SOURCE_DIR}/third_party/node_modules)
if(NOT EXISTS ${DOVERAZ_NODE_MODULES}/usearch/include/usearch/index_dense.hpp)
    message(FATAL_ERROR "third_party/node_modules is missing: run scripts/bootstrap")
endif()

# USearch: header-only. Only the index wrapper includes it.
add_library(doveraz_usearch INTERFACE)
target_include_directories(doveraz_usearch SYSTEM INTERFACE ${DOVERAZ_NODE_MODULES}/usearch/include)
target_compile_definitions(doveraz_usearch INTERFACE USEARCH_USE_OPENMP=0 USEARCH_USE_NUMKONG=0)
# Flags for the one source file that includes USearch: 2-3x faster search than -O2.
set(DOVERAZ_USEARCH_COMPILE_OPTIONS -O3 -fassociative-math -fno-signed-zeros -fno-trapping-math)

# The Swift grammar of tree-sitter. Its generated parser is 18 MB of C: build it
# quickly and never with sanitizers.
set(DOVERAZ_SWIFT_GRAMMAR ${DOVERAZ_NODE_MODULES}/tree-sitter-swift)
add_library(doveraz_tree_sitter_swift STATIC
    ${DOVERAZ_SWIFT_GRAMMAR}/src/parser_abi14.c
    ${DOVERAZ_SWIFT_GRAMMAR}/src/scanner.c)
set_target_properties(doveraz_tree_sitter_swift PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)
target_include_directories(doveraz_tree_sitter_swift SYSTEM PRIVATE ${DOVERAZ_SWIFT_GRAMMAR}/src)
target_compile_options(doveraz_tree_sitter_swift PRIVATE -O1 -g0 -w)
target_link_libraries(doveraz_tree_sitter_swift PUBLIC PkgConfig::TREESITTER)
set(DOVERAZ_SWIFT_HIGHLIGHTS ${DOVERAZ_SWIFT_GRAMMAR}/queries/highlights.scm)
