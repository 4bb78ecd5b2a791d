#pragma once

#include <QHash>
#include <QSet>
#include <QString>

namespace doveraz {

// What one save wrote, as rows per record class. Contexts of other threads
// receive a copy and bring the records they hold up to date.
struct StoreChanges
{
    QHash<QString, QSet<qint64>> inserted;
    QHash<QString, QSet<qint64>> updated;
    QHash<QString, QSet<qint64>> deleted;

    bool isEmpty() const { return inserted.isEmpty() && updated.isEmpty() && deleted.isEmpty(); }
};

} // namespace doveraz
