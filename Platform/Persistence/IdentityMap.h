#pragma once

#include <QHash>
#include <QList>
#include <QString>

namespace doveraz {

class PersistentModel;

// A context's objects for stored records: at most one per record, by its
// kind (the entity's name) and its row. It neither owns nor reads them.
class IdentityMap
{
public:
    using Rows = QHash<qint64, PersistentModel *>;

    // The object held for the row; nullptr when there is none.
    PersistentModel *find(const QString &entityName, qint64 row) const;
    // Holds record for the row, in place of what was held for it.
    void insert(const QString &entityName, qint64 row, PersistentModel *record);
    // Lets go of the row when record is what is held for it.
    void remove(const QString &entityName, qint64 row, const PersistentModel *record);
    // The objects held of one kind, in no order.
    QList<PersistentModel *> records(const QString &entityName) const;
    // The objects of one kind, to take many out at once; nullptr when none
    // is held.
    Rows *rowsOf(const QString &entityName);

private:
    QHash<QString, Rows> m_kinds;
};

} // namespace doveraz
