#pragma once

// Tests that need something of the machine (a mount namespace of their own,
// PostgreSQL's programs) skip where it is missing. In CI, which provides all
// of it (`.ci/run` sets DOVERAZ_CI), a skip would pass a test that never ran:
// there the lack fails the test.

#include <QString>
#include <QtTest/QtTest>

namespace doveraz::test {

inline bool runsInCi()
{
    return !qEnvironmentVariableIsEmpty("DOVERAZ_CI");
}

} // namespace doveraz::test

// Skips the test function, or fails it in CI, naming what is missing.
#define DOVERAZ_SKIP_WITHOUT(missing)                                                                   \
    do {                                                                                                \
        const QString doverazMissing_ = (missing);                                                      \
        if (::doveraz::test::runsInCi())                                                                \
            QFAIL(qPrintable(QStringLiteral("CI provides what this test needs, but: ") + doverazMissing_)); \
        QSKIP(qPrintable(doverazMissing_));                                                             \
    } while (false)
