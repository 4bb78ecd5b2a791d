#pragma once

#include "Platform/Persistence/FetchDescriptor.h"
#include "Platform/Persistence/ModelContext.h"

#include <QString>

#include <algorithm>

namespace doveraz {

// The one record whose urlString is text.
FetchDescriptor oneByUrlString(const QString &text);

// The record of kind T whose urlString is text: the stored one, else one
// inserted in this context whose save still waits for a busy store. A fetch
// alone misses that one, and whoever looks again meanwhile would make a
// second record. Throws PersistenceError.
template<class T>
T *recordByUrlString(ModelContext &context, const QString &text)
{
    const QList<T *> found = context.fetch<T>(oneByUrlString(text));
    if (!found.isEmpty())
        return found.first();
    const QList<T *> unsaved = context.unsavedInserts<T>();
    const auto it = std::find_if(unsaved.cbegin(), unsaved.cend(),
        [&text](const T *record) { return record->urlString() == text; });
    return it == unsaved.cend() ? nullptr : *it;
}

} // namespace doveraz
