# Dependencies that Debian does not package, from third_party/node_modules
# (installed by scripts/bootstrap from the lock file), and those that we build
# from Debian's source packages (third_party/debian-sources, fetched by it too)
# with our patches (third_party/patches).
include(${CMAKE_CURRENT_LIST_DIR}/PatchSources.cmake)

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
# quickly and never with sanitizers. Its scanner is patched: see the patch.
set(DOVERAZ_SWIFT_GRAMMAR ${DOVERAZ_NODE_MODULES}/tree-sitter-swift)
doveraz_patch_sources(swift_scanner tree-sitter-swift ${DOVERAZ_SWIFT_GRAMMAR}
    ${CMAKE_SOURCE_DIR}/third_party/patches/tree-sitter-swift-scanner-state.patch)
set(swift_sources ${DOVERAZ_SWIFT_GRAMMAR}/src/parser_abi14.c ${DOVERAZ_SWIFT_GRAMMAR}/src/scanner.c)
doveraz_use_patched(swift_sources ${DOVERAZ_SWIFT_GRAMMAR} ${swift_scanner} ${swift_scanner_FILES})
add_library(doveraz_tree_sitter_swift STATIC ${swift_sources})
set_target_properties(doveraz_tree_sitter_swift PROPERTIES C_STANDARD 11 POSITION_INDEPENDENT_CODE ON)
target_include_directories(doveraz_tree_sitter_swift SYSTEM PRIVATE ${DOVERAZ_SWIFT_GRAMMAR}/src)
target_compile_options(doveraz_tree_sitter_swift PRIVATE -O1 -g0 -w)
target_link_libraries(doveraz_tree_sitter_swift PUBLIC PkgConfig::TREESITTER)
set(DOVERAZ_SWIFT_HIGHLIGHTS ${DOVERAZ_SWIFT_GRAMMAR}/queries/highlights.scm)
set(DOVERAZ_SWIFT_FOLDS ${DOVERAZ_SWIFT_GRAMMAR}/queries/folds.scm)

# QScintilla, built here from Debian's source package (scripts/bootstrap
# fetches it) with our patches, in place of Debian's binary library. Named
# apart from it, so the system's copy can never be the one loaded instead.
doveraz_debian_source(DOVERAZ_QSCINTILLA_SOURCE qscintilla2)
doveraz_patch_sources(qscintilla_patched qscintilla2 ${DOVERAZ_QSCINTILLA_SOURCE}
    ${CMAKE_SOURCE_DIR}/third_party/patches/qscintilla2-accessibility-counts.patch)
doveraz_patch_sources(qscintilla_wrap_patched qscintilla2-wrap ${DOVERAZ_QSCINTILLA_SOURCE}
    ${CMAKE_SOURCE_DIR}/third_party/patches/qscintilla2-idle-wrap-budget.patch)
set(qsci ${DOVERAZ_QSCINTILLA_SOURCE})
# The files that src/qscintilla.pro builds (the LPeg lexer needs Lua).
file(GLOB qscintilla_sources
    ${qsci}/src/*.cpp ${qsci}/src/*.h ${qsci}/src/Qsci/*.h
    ${qsci}/scintilla/src/*.cpp ${qsci}/scintilla/lexlib/*.cpp ${qsci}/scintilla/lexers/*.cpp)
list(REMOVE_ITEM qscintilla_sources ${qsci}/scintilla/lexers/LexLPeg.cpp)
doveraz_use_patched(qscintilla_sources ${qsci} ${qscintilla_patched} ${qscintilla_patched_FILES})
doveraz_use_patched(qscintilla_sources ${qsci} ${qscintilla_wrap_patched} ${qscintilla_wrap_patched_FILES})
add_library(doveraz_qscintilla SHARED ${qscintilla_sources})
set_target_properties(doveraz_qscintilla PROPERTIES
    OUTPUT_NAME doveraz_qscintilla2 CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_compile_definitions(doveraz_qscintilla
    PRIVATE QSCINTILLA_MAKE_DLL SCINTILLA_QT SCI_LEXER INCLUDE_DEPRECATED_FEATURES)
target_include_directories(doveraz_qscintilla
    PRIVATE ${qsci}/src ${qsci}/scintilla/lexlib ${qsci}/scintilla/src
    # Ahead of Qt's folders, where Debian's own QScintilla headers may lie.
    PUBLIC ${qsci}/src ${qsci}/scintilla/include)
target_compile_options(doveraz_qscintilla PRIVATE -w)
target_link_libraries(doveraz_qscintilla PUBLIC Qt6::Widgets Qt6::PrintSupport)
# Where the tests look for the library they must have loaded.
set(DOVERAZ_QSCINTILLA_LIBRARY_NAME $<TARGET_FILE_NAME:doveraz_qscintilla>)
unset(qsci)

# The grammar's queries are compiled into the application, so an installed
# build does not need node_modules. Regenerated when a query file changes.
function(doveraz_embed_swift_queries out)
    set(generated ${CMAKE_BINARY_DIR}/generated/Doveraz/Editor/SwiftQueries.cpp)
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        ${DOVERAZ_SWIFT_HIGHLIGHTS} ${DOVERAZ_SWIFT_FOLDS})
    file(READ ${DOVERAZ_SWIFT_HIGHLIGHTS} highlights)
    file(READ ${DOVERAZ_SWIFT_FOLDS} folds)
    foreach(text IN ITEMS "${highlights}" "${folds}")
        string(FIND "${text}" ")doveraz_scm\"" clash)
        if(NOT clash EQUAL -1)
            message(FATAL_ERROR "a Swift query file holds the raw-string delimiter")
        endif()
    endforeach()
    set(content "// Generated from the tree-sitter-swift queries. Do not edit.\n#include \"Doveraz/Editor/SwiftQueries.h\"\n\nnamespace doveraz::swiftQueries {\n\nconst char highlights[] = R\"doveraz_scm(")
    string(APPEND content "${highlights}" ")doveraz_scm\";\n\nconst char folds[] = R\"doveraz_scm(" "${folds}" ")doveraz_scm\";\n\n} // namespace doveraz::swiftQueries\n")
    # Copied only when it differs, so a re-configure does not rebuild it.
    file(WRITE ${generated}.in "${content}")
    configure_file(${generated}.in ${generated} COPYONLY)
    set(${out} ${generated} PARENT_SCOPE)
endfunction()
