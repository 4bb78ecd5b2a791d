#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>

namespace doveraz {

// One line of a .gitignore file, for showing in a list. Ignore decisions are
// made elsewhere, from the same lines read differently.
struct GitIgnoreEntry
{
    QUuid id;
    QString pattern;       // the whole trimmed line, marks included
    bool isNegation = false;
    bool isDirectoryOnly = false;

    friend bool operator==(const GitIgnoreEntry &, const GitIgnoreEntry &) = default;

    // The entries of the .gitignore file in folder, in file order; empty when the
    // file is missing, unreadable or not UTF-8.
    static QList<GitIgnoreEntry> load(const QString &folder);
    static QList<GitIgnoreEntry> parse(const QString &text);
};

} // namespace doveraz

Q_DECLARE_METATYPE(doveraz::GitIgnoreEntry)
