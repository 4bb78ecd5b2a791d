/*
 * Keeps, per entity, one settled hash of row to object and a list of parted hashes that a mass
 * delete set aside. Lookups try the settled hash first, then the parted ones, where a row listed
 * in a gone set counts as absent. New objects go into the settled hash only, while remove() and
 * settle() empty the parted ones.
 */
#include "Platform/Persistence/IdentityMap.h"

#include <algorithm>
#include <utility>

namespace doveraz {

bool IdentityMap::Parted::isGone(qint64 row) const
{
    // One set per delete, so the cost grows with the number of deletes since the parting, not with
    // the rows they took.
    return std::any_of(gone.cbegin(), gone.cend(), [row](const QSet<qint64> &rows) { return rows.contains(row); });
}

PersistentModel *IdentityMap::find(const QString &entityName, qint64 row) const
{
    const auto kind = m_kinds.constFind(entityName);
    if (kind == m_kinds.cend())
        return nullptr;
    if (PersistentModel *record = kind->settled.value(row))
        return record;
    for (const Parted &parted : kind->parted) {
        if (PersistentModel *record = parted.held.value(row))
            return parted.isGone(row) ? nullptr : record;
    }
    return nullptr;
}

void IdentityMap::insert(const QString &entityName, qint64 row, PersistentModel *record)
{
    m_kinds[entityName].settled.insert(row, record);
}

void IdentityMap::remove(const QString &entityName, qint64 row, const PersistentModel *record)
{
    const auto kind = m_kinds.find(entityName);
    if (kind == m_kinds.end())
        return;
    const auto held = kind->settled.find(row);
    // The pointer is compared too, so that an object already replaced for its row does not take
    // its successor out of the map.
    if (held != kind->settled.end() && held.value() == record) {
        kind->settled.erase(held);
        return;
    }
    for (qsizetype i = 0; i < kind->parted.size(); ++i) {
        Parted &parted = kind->parted[i];
        const auto it = parted.held.find(row);
        if (it == parted.held.end() || it.value() != record)
            continue;
        parted.held.erase(it);
        // An emptied map must go at once, or hasParted() would stay true for it. Dropping it
        // shifts the list and ends the life of `parted`, hence the return right after.
        if (parted.held.isEmpty())
            dropParted(*kind, i);
        return;
    }
}

QList<PersistentModel *> IdentityMap::records(const QString &entityName) const
{
    const auto kind = m_kinds.constFind(entityName);
    if (kind == m_kinds.cend())
        return {};
    QList<PersistentModel *> out = kind->settled.values();
    for (const Parted &parted : kind->parted) {
        for (auto it = parted.held.cbegin(); it != parted.held.cend(); ++it) {
            if (!parted.isGone(it.key()))
                out.append(it.value());
        }
    }
    return out;
}

QList<PersistentModel *> IdentityMap::settledRecords(const QString &entityName) const
{
    return m_kinds.value(entityName).settled.values();
}

qsizetype IdentityMap::settledCount(const QString &entityName) const
{
    const auto kind = m_kinds.constFind(entityName);
    return kind == m_kinds.cend() ? 0 : kind->settled.size();
}

bool IdentityMap::partOff(const QString &entityName, const QSet<qint64> &gone)
{
    const auto kind = m_kinds.find(entityName);
    if (kind == m_kinds.end() || kind->settled.isEmpty())
        return false;
    // Maps parted off before lose these rows too.
    for (Parted &parted : kind->parted)
        parted.gone.append(gone);
    // Counts kinds, not maps: a second parting of the same kind leaves the number alone, and
    // dropParted() lowers it only when the kind's last map goes.
    if (kind->parted.isEmpty())
        ++m_partedKinds;
    // Moves the whole hash out and leaves an empty one for later inserts, so no entry is visited.
    kind->parted.append({std::exchange(kind->settled, {}), {gone}});
    return true;
}

bool IdentityMap::isGone(const QString &entityName, qint64 row, const PersistentModel *record) const
{
    const auto kind = m_kinds.constFind(entityName);
    if (kind == m_kinds.cend())
        return false;
    for (const Parted &parted : kind->parted) {
        // Matching by pointer as well as row keeps a settled object of the same row from being
        // taken for the parted one.
        if (parted.held.value(row) == record)
            return parted.isGone(row);
    }
    return false;
}

void IdentityMap::dropParted(Kind &kind, qsizetype at)
{
    kind.parted.removeAt(at);
    if (kind.parted.isEmpty())
        --m_partedKinds;
}

} // namespace doveraz
