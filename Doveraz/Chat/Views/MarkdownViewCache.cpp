#include "Doveraz/Chat/Views/MarkdownViewCache.h"

#include <QTextDocument>

namespace doveraz {

MarkdownViewCache &MarkdownViewCache::shared()
{
    // Never destroyed: documents must not outlive the application object,
    // and the process ends right after it anyway.
    static auto *cache = new MarkdownViewCache;
    return *cache;
}

std::shared_ptr<const QTextDocument> MarkdownViewCache::find(const QString &markdown) const
{
    return m_documents.value(markdown);
}

void MarkdownViewCache::insert(const QString &markdown, std::shared_ptr<const QTextDocument> document)
{
    const auto held = m_documents.find(markdown);
    if (held != m_documents.end()) {
        *held = std::move(document);
        return;
    }
    m_order.append(markdown);
    if (m_order.size() > capacity)
        m_documents.remove(m_order.takeFirst());
    m_documents.insert(markdown, std::move(document));
}

} // namespace doveraz
