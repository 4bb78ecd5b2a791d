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
    // file is missing, unreadable or not UTF-8. A file that is there and not
    // read, and lines left out, get a console line. Throws nothing of the read.
    static QList<GitIgnoreEntry> load(const QString &folder);
    // The entries of a text, bounded as the rules are: a line longer than
    // GitIgnoreRule::maxLineLength and the lines past the first
    // GitIgnoreRule::maxRulesPerFile entries are left out and counted in skipped.
    static QList<GitIgnoreEntry> parse(const QString &text, qsizetype *skipped = nullptr);
};

} // namespace doveraz

Q_DECLARE_METATYPE(doveraz::GitIgnoreEntry)
