#pragma once

#include "Doveraz/Git/GitIgnoreRule.h"
#include "Platform/Foundation/MultiStringSearch.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <vector>

namespace doveraz {

// A project's ignore rules made ready for asking about many paths. It decides
// exactly as GitIgnoreRule::isIgnored does (the last matching rule wins), but
// looks most rules up instead of trying them: a rule without wildcards by
// name or by path, "*<text>" by a name's ending, "<text>*" by a name's start
// and "<folder>/<text>*" by the path's start. Each other rule is filed under
// the one of its literal runs that the fewest other rules share, and one pass
// of an Aho-Corasick automaton over a path finds the rules whose runs it
// holds; only those (and the few rules without a literal byte) are tried,
// from the last back to the first rule a look-up already found.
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

    // Rules looked up by a piece of the path of one length or another: the
    // table and the lengths its keys have, shortest first.
    struct Table
    {
        QHash<QByteArray, Latest> keys;
        std::vector<qsizetype> lengths;
        void add(const QByteArray &key, qsizetype index, bool isDirectoryOnly);
    };

    // The looked-up rules of one ignore file's folder.
    struct Folder
    {
        QByteArray base;                 // with its "/", UTF-8
        QHash<QByteArray, Latest> names; // a literal that matches one path component
        QHash<QByteArray, Latest> paths; // a literal with "/": the whole path below the base
        Table endings;                   // "*<text>": a component's ending
        Table starts;                    // "<text>*": a component's start
        Table pathStarts;                // "<text with />*": the path's start, up to its last component
        // The rules to try, each by one of its runs, and those runs.
        std::vector<qsizetype> tried;
        MultiStringSearch runs;
    };

    qsizetype latestLookedUp(const Folder &folder, const QByteArray &relative, bool isDirectory) const;

    QList<GitIgnoreRule> m_rules; // prepared, in file order
    std::vector<Folder> m_folders;
    QList<qsizetype> m_tried;     // the rules tried for every path, in order
};

} // namespace doveraz
