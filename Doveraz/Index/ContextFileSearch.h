#pragma once

#include "Doveraz/Index/SemanticVectorStore.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace doveraz {

// The search behind every context-file chooser: the project's index asked for
// the files near a query, each chooser deciding what a missing index or a
// failing search leaves it with.
class ContextFileSearch
{
public:
    ContextFileSearch() = delete;

    using Hit = SemanticVectorStore::SearchHit;

    enum class Failure {
        // No suggestions: the list is empty.
        empty,
        // The request's fallback list, without a word.
        fallback,
        // The fallback list, after the console line "Search failed: <error>".
        fallbackWithConsoleLine,
        // The search's error reaches the caller (a missing index gives no hits).
        rethrow,
    };

    struct Request
    {
        QString query;
        std::shared_ptr<SemanticIndex> index;
        // None: the index's configured neighbour count.
        std::optional<int> count;
        Failure failure = Failure::empty;
        // Called once the search has failed (or could not start), not before,
        // so it sees its owner's state of that moment.
        std::function<QList<Hit>()> fallback;
        // Nearest first, equal distances in search order; off keeps the search's own order.
        bool sortByDistance = true;
        // Later hits of a file already listed are dropped.
        bool uniqueByURL = false;
        // A query that is blank once trimmed is not searched for (the
        // failure rule gives the list); otherwise the query goes as it is.
        bool skipBlankQuery = false;
    };

    static QCoro::Task<QList<Hit>> run(Request request);

    static QList<Hit> sortedByDistance(QList<Hit> hits);
    // Later hits of a file already seen are dropped; order kept.
    static QList<Hit> uniqueByURL(const QList<Hit> &hits);

private:
    static QList<Hit> withoutSearch(const Request &request);
};

} // namespace doveraz
