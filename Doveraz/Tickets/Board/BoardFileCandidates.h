#pragma once

#include "Doveraz/Index/SemanticVectorStore.h"

#include <QList>
#include <QSet>
#include <QUrl>

namespace doveraz {

class AgileTicket;

// The board's file chooser candidates when no search result is at hand, and
// the demo file names a board without a project offers.
class BoardFileCandidates
{
public:
    using Hit = SemanticVectorStore::SearchHit;

    // The given files and every board ticket's files (and the demo names when
    // withDemoFiles), each once with distance 0, by lower-cased file name.
    static QList<Hit> fallbackHits(const QSet<QUrl> &files, const QList<AgileTicket *> &boardTickets, bool withDemoFiles);
    // The demo candidates inside "AgileTicketDemo" of the temporary folder.
    static QList<QUrl> demoFileURLs();
};

} // namespace doveraz
