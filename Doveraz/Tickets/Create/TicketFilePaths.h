#pragma once

#include <QString>
#include <QUrl>

namespace doveraz {

// The file URLs the ticket sheets make from typed or model-written paths.
// Nothing is normalised: "." and ".." stay as written, and it is for the
// caller to check where the result lies.

// base with path appended as one or more path components ("a/b.c" adds two).
QUrl appendingPathComponents(const QUrl &base, const QString &path);
// The file URL of path: absolute as it stands, a relative one below the
// process's current directory.
QUrl fileURLFromPath(const QString &path);
// text without leading and trailing spaces and tabs; line breaks stay.
QString trimmedOfSpacesAndTabs(const QString &text);

} // namespace doveraz
