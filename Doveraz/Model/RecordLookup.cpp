/*
 * Builds the query for a record by its urlString: an equality test, limited to one result.
 */
#include "Doveraz/Model/RecordLookup.h"

#include "Platform/Persistence/Predicate.h"

namespace doveraz {

FetchDescriptor oneByUrlString(const QString &text)
{
    FetchDescriptor descriptor;
    descriptor.predicate = Predicate::field(QStringLiteral("urlString")) == text;
    descriptor.fetchLimit = 1;
    return descriptor;
}

} // namespace doveraz
