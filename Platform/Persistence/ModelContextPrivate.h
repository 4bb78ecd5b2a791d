#pragma once

// Internal to the model context's source files.

#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/StoreChanges.h"

#include <QList>
#include <QPair>
#include <QSet>
#include <QSqlDriver>
#include <QString>

namespace doveraz {

// Fetch texts vary with their predicates; keep the prepared ones bounded.
inline constexpr int preparedStatementLimit = 256;
// Long enough for a 10,000-row save on another connection to finish.
inline constexpr int busyTimeoutMilliseconds = 30000;

inline QString joinSide(bool owner) { return owner ? QStringLiteral("\"owner\"") : QStringLiteral("\"other\""); }

// Direct when the driver's SQLite is the one this program links, which is
// said on the console the first time it is asked.
ModelContainer::RowReads sharedSqliteRowReads(const QSqlDriver &driver);

struct ModelContext::SaveState
{
    StoreChanges changes;
    QList<PersistentModel *> rowsAssigned;          // undone when the transaction rolls back
    QSet<PersistentModel *> inProgress;
    QList<QPair<PersistentModel *, int>> fixups;    // to-one ends whose record had no row yet
    QList<PersistentModel *> adopted;               // newcomers that took over a stored row
    QList<PersistentModel *> reverted;              // records with a field left as stored
};

} // namespace doveraz
