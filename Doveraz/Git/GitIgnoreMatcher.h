#pragma once

#include "Doveraz/Git/GitIgnoreRule.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <vector>

namespace doveraz {

// A project's ignore rules made ready for asking about many paths. It decides
// exactly as GitIgnoreRule::isIgnored does (the last matching rule wins), but
// a rule without wildcards is looked up by name or by path and a "*.ext" rule
// by the name's ending. Each other rule is filed under a few bytes every
// path it matches holds, so only the rules whose bytes a path holds (and the
// few that promise none) are tried one by one, from the last back to the
// first rule a look-up already found.
// Immutable once made, so one matcher can serve several threads.
class GitIgnoreMatcher
{
public:
    GitIgnoreMatcher() = default;
    explicit GitIgnoreMatcher(const QList<GitIgnoreRule> &rules);

    bool isEmpty() const { return m_rules.isEmpty(); }

    // Whether the absolute path is ignored (false for no rules).
    bool isIgnored(const QString &path, bool isDirectory) const;

private:
    // The latest rule of a look-up key: of all its rules, and of those that
    // also match a file (not only a folder); -1 for none.
    struct Latest
    {
        qsizetype any = -1;
        qsizetype forFiles = -1;
        void add(qsizetype index, bool isDirectoryOnly);
        qsizetype of(bool isDirectory) const { return isDirectory ? any : forFiles; }
    };

    // The looked-up rules of one ignore file's folder.
    struct Folder
    {
        QByteArray base;                 // with its "/", UTF-8
        QHash<QByteArray, Latest> names; // a literal that matches one path component
        QHash<QByteArray, Latest> paths; // a literal with "/": the whole path below the base
        QHash<QByteArray, Latest> endings; // "*.ext": a component's ending from a "."
        // The rules to try, by bytes every path they match holds (at most
        // keyLength of them), and the lengths those keys have.
        QHash<QByteArray, QList<qsizetype>> tried;
        std::vector<qsizetype> keyLengths;
    };

    static constexpr qsizetype keyLength = 4;

    qsizetype latestLookedUp(const Folder &folder, const QByteArray &relative, bool isDirectory) const;
    void addTried(const Folder &folder, const QByteArray &relative, qsizetype after, std::vector<qsizetype> &out) const;

    QList<GitIgnoreRule> m_rules; // prepared, in file order
    std::vector<Folder> m_folders;
    QList<qsizetype> m_tried;     // the rules tried for every path, in order
};

} // namespace doveraz
