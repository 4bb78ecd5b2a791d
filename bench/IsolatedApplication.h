#pragma once

// The application object of a benchmark without widgets that talks to the
// test backend or the store: made once, after the process was given fresh
// HOME and XDG folders, with the application's identity and an in-memory
// credential store, as the tests run.

#include "support/TestMain.h"

#include <QCoreApplication>

#include <string>

namespace doveraz::bench {

// Call once, before anything reads settings or paths.
inline void makeIsolatedApplication(const char *programName)
{
    test::isolateEnvironment();
    static std::string name = programName;
    static int argc = 1;
    static char *argv[] = {name.data(), nullptr};
    new QCoreApplication(argc, argv);
    test::setApplicationIdentity();
    test::isolateServices();
}

} // namespace doveraz::bench
