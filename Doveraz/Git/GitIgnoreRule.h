#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace doveraz {

// One rule of a .gitignore file, in the simplified reading the index relies on:
// every rule matches below the folder of its file, a leading "/" does not
// anchor, "!" always re-includes and the last matching rule decides.
// Git itself is never asked. Everything here is stateless and thread-safe.
struct GitIgnoreRule
{
    QString pattern;              // the glob with its marks removed; never empty
    bool isNegation = false;      // the line began with "!"
    bool isDirectoryOnly = false; // the line ended with "/"
    QString baseDirectory;        // absolute path of the folder holding the file

    bool operator==(const GitIgnoreRule &) const = default;

    // The rules of one ignore file's text, in line order.
    static QList<GitIgnoreRule> parse(const QString &text, const QString &baseDirectory);

    // The rules of root/.gitignore and of each listed sub-folder's .gitignore,
    // root first. Missing, unreadable or non-UTF-8 files give no rules.
    static QList<GitIgnoreRule> loadRules(const QUrl &rootFolder, const QStringList &subFolders);

    // Whether the absolute path is ignored by the rules (false for no rules).
    static bool isIgnored(const QString &path, bool isDirectory, const QList<GitIgnoreRule> &rules);

    // Whether pattern matches a path relative to a rule's base folder.
    static bool matches(const QString &pattern, const QString &relativePath);

    // Whether the whole path matches the glob; "**" patterns go through a
    // regular expression, the rest through fnmatch.
    static bool globMatch(const QString &pattern, const QString &path, bool pathName);
};

} // namespace doveraz
