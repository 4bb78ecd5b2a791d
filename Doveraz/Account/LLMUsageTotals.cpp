/*
 * Folds a list of events into its totals in one pass; an empty list gives all zeros.
 */
#include "Doveraz/Account/LLMUsageTotals.h"

#include <limits>

namespace doveraz {

namespace {

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    // Only operands of the same sign can overflow, so the sign of b tells which limit was passed:
    // max + 1 stays max.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

} // namespace

LLMUsageTotals LLMUsageTotals::of(const QList<LLMRequestEvent> &events)
{
    LLMUsageTotals totals;
    for (const LLMRequestEvent &event : events) {
        totals.costCents = saturatingAdd(totals.costCents, event.totalCost.value_or(0));
        totals.tokens = saturatingAdd(totals.tokens, event.tokenCount.value_or(0));
    }
    totals.requests = events.size();
    return totals;
}

} // namespace doveraz
