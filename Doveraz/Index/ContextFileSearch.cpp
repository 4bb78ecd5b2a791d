/*
 * Runs one semantic search as a coroutine and shapes the outcome to the request. Hits can be
 * sorted by distance and then cut to one per URL. A skipped blank query, a missing index and a
 * failed search all end in withoutSearch(), except that Failure::rethrow passes a search error on.
 */
#include "Doveraz/Index/ContextFileSearch.h"

#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"

#include <QSet>

#include <algorithm>
#include <exception>

namespace doveraz {

QCoro::Task<QList<ContextFileSearch::Hit>> ContextFileSearch::run(Request request)
{
    QString query = request.query;
    if (request.skipBlankQuery) {
        // The trimmed text is also what gets searched: " login " goes out as "login". Without the
        // flag even an empty query reaches the search.
        query = query.trimmed();
        if (query.isEmpty())
            co_return withoutSearch(request);
    }
    if (!request.index)
        co_return withoutSearch(request);

    QList<Hit> hits;
    try {
        // A count of 5 is passed as 5 and false, no count as 0 and true.
        auto search = SemanticVectorStore::search(request.index, query, request.count.value_or(0), !request.count);
        hits = co_await std::move(search);
    } catch (...) {
        if (request.failure == Failure::rethrow)
            throw;
        if (request.failure == Failure::fallbackWithConsoleLine)
            Console::line(QStringLiteral("Search failed: ") + describe(std::current_exception()));
        co_return withoutSearch(request);
    }
    // Sorting comes first, so the hit kept for a repeated URL is its nearest one.
    if (request.sortByDistance)
        hits = sortedByDistance(std::move(hits));
    if (request.uniqueByURL)
        hits = uniqueByURL(hits);
    co_return hits;
}

QList<ContextFileSearch::Hit> ContextFileSearch::withoutSearch(const Request &request)
{
    switch (request.failure) {
    case Failure::fallback:
    case Failure::fallbackWithConsoleLine:
        return request.fallback ? request.fallback() : QList<Hit>();
    case Failure::empty:
    case Failure::rethrow:
        break;
    }
    return {};
}

QList<ContextFileSearch::Hit> ContextFileSearch::sortedByDistance(QList<Hit> hits)
{
    std::stable_sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) { return a.distance < b.distance; });
    return hits;
}

QList<ContextFileSearch::Hit> ContextFileSearch::uniqueByURL(const QList<Hit> &hits)
{
    QList<Hit> unique;
    QSet<QUrl> seen;
    for (const Hit &hit : hits) {
        if (!seen.contains(hit.url)) {
            seen.insert(hit.url);
            unique.append(hit);
        }
    }
    return unique;
}

} // namespace doveraz
