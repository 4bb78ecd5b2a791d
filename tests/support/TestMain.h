#pragma once

// The main() of every test executable. It gives the run a fresh HOME and XDG
// folders before the application object exists, so tests can run in parallel
// without touching each other or the user's files, then runs the QtTest class.

#include <QApplication>
#include <QtTest/QtTest>

namespace doveraz::test {

// Points HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_STATE_HOME
// at new folders below one temporary folder that lives until the process ends.
// Returns that folder.
QString isolateEnvironment();

// Application identity shared with the application itself, so QStandardPaths
// and QSettings resolve the same folders and files in tests.
void setApplicationIdentity();

// Puts an InMemoryCredentialStore in place of the desktop keyring, so no test
// reads or writes the developer's secrets; keyring tests use their own store.
void isolateServices();

} // namespace doveraz::test

#define DOVERAZ_TEST_MAIN(TestClass)                                   \
    int main(int argc, char *argv[])                                   \
    {                                                                  \
        ::doveraz::test::isolateEnvironment();                         \
        QApplication app(argc, argv);                                  \
        ::doveraz::test::setApplicationIdentity();                     \
        ::doveraz::test::isolateServices();                            \
        app.setAttribute(Qt::AA_Use96Dpi, true);                       \
        TestClass tc;                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                     \
        return QTest::qExec(&tc, argc, argv);                          \
    }
