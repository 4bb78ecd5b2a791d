#pragma once

#include <QHashFunctions>
#include <QMetaType>
#include <QString>

namespace doveraz {

// Names one stored record: its record class and its row. Plain value, safe to
// pass between threads; a context turns it back into its own object.
class PersistentIdentifier
{
public:
    PersistentIdentifier() = default;
    PersistentIdentifier(const QString &entityName, qint64 row)
        : m_entityName(entityName), m_row(row)
    {
    }

    const QString &entityName() const { return m_entityName; }
    qint64 row() const { return m_row; }
    // False for a record that has never been saved.
    bool isValid() const { return m_row > 0; }

    friend bool operator==(const PersistentIdentifier &a, const PersistentIdentifier &b)
    {
        return a.m_row == b.m_row && a.m_entityName == b.m_entityName;
    }
    friend bool operator!=(const PersistentIdentifier &a, const PersistentIdentifier &b) { return !(a == b); }
    friend size_t qHash(const PersistentIdentifier &id, size_t seed = 0)
    {
        return qHashMulti(seed, id.m_entityName, id.m_row);
    }

private:
    QString m_entityName;
    qint64 m_row = 0;
};

} // namespace doveraz

Q_DECLARE_METATYPE(doveraz::PersistentIdentifier)
