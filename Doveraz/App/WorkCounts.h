#pragma once

#include <QtGlobal>

namespace doveraz {

// How often the views did their costly work, counted where it is done, in
// every build: for the tests and benchmarks that check that a change redoes
// only what it must (a streamed reply makes no new row, a refresh rebuilds
// only the cards that changed). Nothing else reads them. One relaxed atomic
// add each, from any thread.
enum class CountedWork {
    messageRows,       // MessageRow made
    messageBubbles,    // MessageBubble made
    fancyTextBuilds,   // FancyTextRenderingView's placeholder built (one per placeholder shown)
    markdownDocuments, // MarkdownDocumentBuilder documents built
    ticketCards,       // AgileTicketCardView made
};

namespace workCounts {

void add(CountedWork work);
// Since the program started.
quint64 of(CountedWork work);

} // namespace workCounts

} // namespace doveraz
