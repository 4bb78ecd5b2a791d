#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

class QTextDocument;

namespace doveraz {

// The process-wide store of rendered markdown, keyed by the exact text, so a
// text shown again (a row recreated, a sheet opened on a bubble) needs no new
// parse. It holds at most `capacity` texts and drops the oldest by first
// insertion; finding a text does not refresh it. The documents are never
// changed once stored: a view shows a copy of its own. GUI thread only.
class MarkdownViewCache
{
public:
    static constexpr qsizetype capacity = 200;

    static MarkdownViewCache &shared();

    std::shared_ptr<const QTextDocument> find(const QString &markdown) const;
    // Stores document under markdown. A text already held keeps its place in
    // the eviction order; a new one goes last, evicting the first when full.
    void insert(const QString &markdown, std::shared_ptr<const QTextDocument> document);

    // The held texts, oldest first.
    const QStringList &order() const { return m_order; }
    qsizetype size() const { return m_documents.size(); }

private:
    QHash<QString, std::shared_ptr<const QTextDocument>> m_documents;
    QStringList m_order;
};

} // namespace doveraz
