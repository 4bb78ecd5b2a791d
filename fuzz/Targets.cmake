# Every fuzz target and the project sources it reaches, for both builds that
# make them: fuzz/CMakeLists.txt (clang, libFuzzer) and tests/Fuzz (the
# default build, which replays each target's kept inputs as a test). The
# includer defines fuzz_target(name SOURCES … [LIBRARIES …] [INPUTS …]) and
# sets fuzz_swift_queries (the generated queries) and fuzz_swift_grammar (the
# grammar's library). INPUTS are kept inputs besides fuzz/corpus/<name>/.
file(GLOB fuzz_json_sources ${DOVERAZ_ROOT}/Platform/Foundation/Json*.cpp)
list(APPEND fuzz_json_sources ${DOVERAZ_ROOT}/Platform/Foundation/Text.cpp)

fuzz_target(fuzz_Json SOURCES ${fuzz_json_sources})
fuzz_target(fuzz_SseLineReader SOURCES ${DOVERAZ_ROOT}/Doveraz/LLM/SseLineReader.cpp
    ${DOVERAZ_ROOT}/Platform/Foundation/Error.cpp)
file(GLOB fuzz_diff_fixtures ${DOVERAZ_ROOT}/tests/Git/fixtures/*.diff)
fuzz_target(fuzz_UnifiedDiffParser SOURCES ${DOVERAZ_ROOT}/Doveraz/Git/UnifiedDiffParser.cpp
    ${DOVERAZ_ROOT}/Platform/Foundation/Text.cpp INPUTS ${fuzz_diff_fixtures})
fuzz_target(fuzz_GitIgnoreRule SOURCES ${DOVERAZ_ROOT}/Doveraz/Git/GitIgnoreRule.cpp
    ${DOVERAZ_ROOT}/Doveraz/Git/GitIgnoreMatcher.cpp ${DOVERAZ_ROOT}/Doveraz/Git/GitIgnoreFile.cpp
    ${DOVERAZ_ROOT}/Platform/Foundation/MultiStringSearch.cpp
    ${DOVERAZ_ROOT}/Platform/Foundation/TextFile.cpp ${DOVERAZ_ROOT}/Platform/Foundation/FileSystemError.cpp
    ${DOVERAZ_ROOT}/Platform/Foundation/Error.cpp ${DOVERAZ_ROOT}/Platform/Foundation/Console.cpp)
file(GLOB fuzz_config_sources ${DOVERAZ_ROOT}/Doveraz/Index/DoverazMasterConfig.cpp
    ${DOVERAZ_ROOT}/Doveraz/Index/DoverazConfigEntry.cpp ${DOVERAZ_ROOT}/Doveraz/Index/DoverazConfigFilters.cpp)
fuzz_target(fuzz_ProjectConfig SOURCES ${fuzz_config_sources} ${fuzz_json_sources})
file(GLOB fuzz_stream_sources ${DOVERAZ_ROOT}/Doveraz/LLM/ResponsesAPI*.cpp ${DOVERAZ_ROOT}/Doveraz/Model/JSON.cpp
    ${DOVERAZ_ROOT}/Doveraz/LLM/CloudStreamEventQuickReader.cpp)
fuzz_target(fuzz_StreamEvents SOURCES ${fuzz_stream_sources} ${fuzz_json_sources})
set(fuzz_swift_tree_sources)
foreach(part SwiftSyntaxTree SwiftParser ParseDeadlines LineIndex SwiftQuery SwiftTokenClassifier EditorBackgroundThread)
    list(APPEND fuzz_swift_tree_sources ${DOVERAZ_ROOT}/Doveraz/Editor/${part}.cpp)
endforeach()
list(APPEND fuzz_swift_tree_sources ${DOVERAZ_ROOT}/Platform/Foundation/ReleaseOffGuiThread.cpp)
fuzz_target(fuzz_SwiftSyntaxTree SOURCES ${fuzz_swift_tree_sources} ${fuzz_swift_queries}
    LIBRARIES ${fuzz_swift_grammar} Qt6::Gui)
