#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace doveraz {

class PersistentModel;

// A context's objects for stored records: at most one per record, by its
// kind (the entity's name) and its row. It neither owns nor reads them.
//
// A delete of most of a kind (a cache cleared elsewhere: a hundred thousand
// rows) parts the kind's map off whole instead of erasing row by row, which
// took the whole turn: the parted map is looked through as before, less the
// rows that went, until settle() has handed each of its objects on, a batch
// at a time, either as gone or back to the kind's map.
class IdentityMap
{
public:
    using Rows = QHash<qint64, PersistentModel *>;

    // The object held for the row; nullptr when there is none (or it went).
    PersistentModel *find(const QString &entityName, qint64 row) const;
    // Holds record for the row, in place of what was held for it.
    void insert(const QString &entityName, qint64 row, PersistentModel *record);
    // Lets go of the row when record is what is held for it.
    void remove(const QString &entityName, qint64 row, const PersistentModel *record);
    // The objects held of one kind, in no order: those parted off that stay
    // included, whose finding walks the parted map.
    QList<PersistentModel *> records(const QString &entityName) const;
    // The same, less those parted off (settle() hands those on).
    QList<PersistentModel *> settledRecords(const QString &entityName) const;
    qsizetype settledCount(const QString &entityName) const;

    // Parts the kind's objects off as they are, without a walk: those whose
    // row is one of `gone` count as gone from now on (isGone()), the others
    // as held. False, and nothing done, when no object of the kind is held
    // outside a parted map.
    bool partOff(const QString &entityName, const QSet<qint64> &gone);
    // Whether record is held in a parted map for a row that went.
    bool isGone(const QString &entityName, qint64 row, const PersistentModel *record) const;
    bool hasParted() const { return m_partedKinds > 0; }
    // Hands on up to `count` parted objects: `gone(record)` for those whose
    // row went, `kept(record)` for the others, back in the kind's map by
    // then. Neither may touch this map. Whether parted objects remain.
    template<class Gone, class Kept> bool settle(qsizetype count, Gone gone, Kept kept);

private:
    struct Parted
    {
        Rows held;
        // The rows that went since the map was parted off, one set per delete.
        QList<QSet<qint64>> gone;
        bool isGone(qint64 row) const;
    };
    struct Kind
    {
        Rows settled;
        QList<Parted> parted;   // oldest first
    };
    void dropParted(Kind &kind, qsizetype at);

    QHash<QString, Kind> m_kinds;
    qsizetype m_partedKinds = 0;   // the kinds with a parted map
};

template<class Gone, class Kept> bool IdentityMap::settle(qsizetype count, Gone gone, Kept kept)
{
    for (auto kind = m_kinds.begin(); kind != m_kinds.end() && count > 0; ++kind) {
        while (!kind->parted.isEmpty() && count > 0) {
            Parted &parted = kind->parted.first();
            // From the start each time: erasing may move an entry behind
            // the iterator, which then waits for the next pass.
            for (auto it = parted.held.begin(); it != parted.held.end() && count > 0; --count) {
                const qint64 row = it.key();
                PersistentModel *record = it.value();
                const bool went = parted.isGone(row);
                it = parted.held.erase(it);
                if (went) {
                    gone(record);
                } else {
                    // A later load of the row found this one, so none other is held for it.
                    if (!kind->settled.contains(row))
                        kind->settled.insert(row, record);
                    kept(record);
                }
            }
            if (parted.held.isEmpty())
                dropParted(*kind, 0);
        }
    }
    return hasParted();
}

} // namespace doveraz
