#pragma once

#include "Doveraz/App/WebService.h"

#include <QtGlobal>

#include <chrono>

namespace doveraz {

// How much of a streamed model reply is read, and how long it may go without
// content. A server that floods events or sends empty ones for ever ends
// with TransportError instead of growing memory or holding the call open.
struct StreamLimits
{
    // The whole body: far above a long answer with its reasoning (a few MB),
    // far below what a flood would make of the process.
    qint64 replyBytes = 64 * 1024 * 1024;
    // Time without a piece of reasoning or answer; keep-alives, blank events
    // and progress messages do not count.
    std::chrono::milliseconds idle{WebService::timeout * 1000};
};

} // namespace doveraz
