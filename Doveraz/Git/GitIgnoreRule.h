#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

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

    // The rule made ready to match, once: parse() sets it; a rule made
    // by hand is prepared on every match instead.
    struct Prepared;
    std::shared_ptr<const Prepared> prepared = {};

    bool operator==(const GitIgnoreRule &other) const
    {
        return pattern == other.pattern && isNegation == other.isNegation && isDirectoryOnly == other.isDirectoryOnly
               && baseDirectory == other.baseDirectory;
    }

    // A line longer than this is no rule anyone writes; it and the rules
    // past the limit are left out (parse counts them).
    static constexpr qsizetype maxLineLength = 4096;
    static constexpr qsizetype maxRulesPerFile = 20000;

    // The rules of one ignore file's text, in line order; `skipped` counts
    // the lines left out for their length or past the rule limit.
    static QList<GitIgnoreRule> parse(const QString &text, const QString &baseDirectory, qsizetype *skipped = nullptr);

    // The rules of an ignore file's bytes, read line by line as git reads
    // them: a line that is not UTF-8 is left out alone, never the file, and
    // counted in `notUtf8` unless it is blank or a comment.
    static QList<GitIgnoreRule> parseBytes(const QByteArray &bytes, const QString &baseDirectory,
                                           qsizetype *skipped = nullptr, qsizetype *notUtf8 = nullptr);

    // The rules of root/.gitignore and of each listed sub-folder's .gitignore,
    // root first. Missing or unreadable files give no rules (readGitIgnoreFile:
    // one console line for a file that is there and not read); the others
    // keep theirs.
    static QList<GitIgnoreRule> loadRules(const QUrl &rootFolder, const QStringList &subFolders);

    // Whether the absolute path is ignored by the rules (false for no rules),
    // trying every rule; GitIgnoreMatcher decides the same way for many paths.
    static bool isIgnored(const QString &path, bool isDirectory, const QList<GitIgnoreRule> &rules);

    // Whether this rule matches the absolute path (UTF-8); the last rule that
    // matches a path decides about it.
    bool appliesTo(const QByteArray &path, bool isDirectory) const;

    // The pattern as the match reads it: UTF-8, up to a NUL.
    QByteArray matchedPattern() const;

    // Runs of bytes that every path this rule matches holds below its base,
    // with ASCII letters in lower case (the path's taken so as well); none
    // when the pattern promises none.
    QList<QByteArray> requiredRuns() const;

    // This rule with its prepared form made, as parse() leaves it.
    GitIgnoreRule preparedCopy() const;

    // Whether pattern matches a path relative to a rule's base folder.
    static bool matches(const QString &pattern, const QString &relativePath);

    // Whether the whole path matches the glob; "**" patterns are matched
    // here, the rest through fnmatch.
    static bool globMatch(const QString &pattern, const QString &path, bool pathName);
};

} // namespace doveraz
