#pragma once

#include "Doveraz/Account/LLMRequestEvent.h"

#include <QList>

namespace doveraz {

// Sums of a list of events, absent values counting as 0. They stop at the
// 64-bit limits instead of overflowing.
struct LLMUsageTotals
{
    qint64 costCents = 0;
    qint64 tokens = 0;
    qint64 requests = 0;

    static LLMUsageTotals of(const QList<LLMRequestEvent> &events);
    double cost() const { return double(costCents) / 100.0; }
};

} // namespace doveraz
