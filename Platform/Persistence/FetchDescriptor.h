#pragma once

#include "Platform/Persistence/Predicate.h"
#include "Platform/Persistence/SortDescriptor.h"

#include <QList>

#include <optional>

namespace doveraz {

// What a fetch asks for: which records, in which order, how many.
struct FetchDescriptor
{
    Predicate predicate;
    QList<SortDescriptor> sortBy;
    std::optional<int> fetchLimit;
};

} // namespace doveraz
