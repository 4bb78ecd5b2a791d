#pragma once

// The main() of a benchmark that needs widgets or fonts: a QApplication on
// the offscreen platform (unless QT_QPA_PLATFORM says otherwise) around
// Google Benchmark's own main.

#include <QApplication>

#include <benchmark/benchmark.h>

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
        benchmark::Shutdown();                                         \
        return 0;                                                      \
    }
