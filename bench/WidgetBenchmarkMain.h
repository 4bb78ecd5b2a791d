#pragma once

// The main() of a benchmark that needs widgets or fonts: a QApplication on
// the offscreen platform (unless QT_QPA_PLATFORM says otherwise) around
// Google Benchmark's own main.

#include <QApplication>

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

namespace doveraz::bench {

// What a benchmark made once for many rows and would otherwise leave behind
// (a shown window over a store in a temporary folder): dropped after the last
// row, while the application still runs.
inline std::vector<std::function<void()>> &afterLastRow()
{
    static std::vector<std::function<void()>> drops;
    return drops;
}

// made, deleted after the last row.
template<class T>
T *dropAfterLastRow(T *made)
{
    afterLastRow().push_back([made] { delete made; });
    return made;
}

} // namespace doveraz::bench

#define DOVERAZ_WIDGET_BENCHMARK_MAIN()                                \
    int main(int argc, char **argv)                                    \
    {                                                                  \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))            \
            qputenv("QT_QPA_PLATFORM", "offscreen");                   \
        QApplication app(argc, argv);                                  \
        benchmark::Initialize(&argc, argv);                            \
        if (benchmark::ReportUnrecognizedArguments(argc, argv))        \
            return 1;                                                  \
        benchmark::RunSpecifiedBenchmarks();                           \
        for (const auto &drop : doveraz::bench::afterLastRow())        \
            drop();                                                    \
        benchmark::Shutdown();                                         \
        return 0;                                                      \
    }
