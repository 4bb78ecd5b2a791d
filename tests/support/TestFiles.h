#pragma once

// Small file helpers shared by tests: fixtures from the test's source folder,
// whole-file reads, and SQL run on a store file as another program would.

#include <QByteArray>
#include <QString>

namespace doveraz::test {

// The bytes of a file; empty when it cannot be read.
QByteArray readFileBytes(const QString &path);
// A fixture below the test's source folder (DOVERAZ_TEST_DATA): "data/x.json".
QByteArray fixtureBytes(const QString &relativePath);
// Writes the marker into a new file at markerPath, outside the project, and
// puts a link to it at linkPath (its target relative or absolute); false
// when either cannot be made.
bool linkToOutsideFile(const QString &markerPath, const QByteArray &marker, const QString &linkPath, bool relative);
// Puts at path an entry no reader may take whole: "fifo" (a FIFO nobody
// writes), "zero" (a link to /dev/zero), "folder", "loop" (a link to itself)
// or "sparse:<bytes>" (a regular file of that size that takes no disk space);
// false when it cannot be made.
bool makeOddFile(const QString &path, const QString &kind);
// Runs one statement on its own connection to an SQLite file; false on failure.
bool runRawSql(const QString &databasePath, const QString &statement);

} // namespace doveraz::test
