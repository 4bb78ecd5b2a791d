#pragma once

#include "Platform/Persistence/FetchDescriptor.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/Predicate.h"

#include <QUuid>
#include <QVariant>

namespace doveraz {

// The stored record of kind T with that id, if any. Throws PersistenceError.
template<class T> T *storedRecord(ModelContext &context, const QUuid &id)
{
    FetchDescriptor descriptor;
    descriptor.predicate = Predicate::field(QStringLiteral("id")) == QVariant::fromValue(id);
    descriptor.fetchLimit = 1;
    const QList<T *> found = context.fetch<T>(descriptor);
    return found.isEmpty() ? nullptr : found.first();
}

} // namespace doveraz
