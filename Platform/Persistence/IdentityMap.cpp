#include "Platform/Persistence/IdentityMap.h"

namespace doveraz {

PersistentModel *IdentityMap::find(const QString &entityName, qint64 row) const
{
    const auto kind = m_kinds.constFind(entityName);
    return kind == m_kinds.cend() ? nullptr : kind->value(row);
}

void IdentityMap::insert(const QString &entityName, qint64 row, PersistentModel *record)
{
    m_kinds[entityName].insert(row, record);
}

void IdentityMap::remove(const QString &entityName, qint64 row, const PersistentModel *record)
{
    const auto kind = m_kinds.find(entityName);
    if (kind == m_kinds.end())
        return;
    const auto held = kind->find(row);
    if (held != kind->end() && held.value() == record)
        kind->erase(held);
}

QList<PersistentModel *> IdentityMap::records(const QString &entityName) const
{
    return m_kinds.value(entityName).values();
}

IdentityMap::Rows *IdentityMap::rowsOf(const QString &entityName)
{
    const auto kind = m_kinds.find(entityName);
    return kind == m_kinds.end() || kind->isEmpty() ? nullptr : &kind.value();
}

} // namespace doveraz
