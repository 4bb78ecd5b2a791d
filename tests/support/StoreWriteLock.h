#pragma once

// Another connection to a store file holding its write lock, as a long save
// of another thread or program would, until released (or destroyed).

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

namespace doveraz::test {

class StoreWriteLock
{
public:
    explicit StoreWriteLock(const QString &path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(path);
        m_held = db.open() && QSqlQuery(db).exec(QStringLiteral("BEGIN IMMEDIATE"));
    }
    ~StoreWriteLock() { release(); }
    StoreWriteLock(const StoreWriteLock &) = delete;
    StoreWriteLock &operator=(const StoreWriteLock &) = delete;

    bool isHeld() const { return m_held; }
    void release()
    {
        if (!QSqlDatabase::contains(connectionName))
            return;
        {
            QSqlDatabase db = QSqlDatabase::database(connectionName);
            QSqlQuery(db).exec(QStringLiteral("COMMIT"));
            db.close();
        }
        QSqlDatabase::removeDatabase(connectionName);
        m_held = false;
    }

private:
    static constexpr const char *connectionName = "doveraz.test.store-write-lock";
    bool m_held = false;
};

} // namespace doveraz::test
