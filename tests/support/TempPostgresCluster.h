#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace doveraz::test {

// A PostgreSQL server of its own in a fresh temporary folder, stopped and
// removed with the object: Debian's initdb and pg_ctl (not on PATH), trust
// authentication, reachable only through a Unix socket in that folder (no
// TCP). As root the folder belongs to the "postgres" account and the server
// runs as it, since initdb refuses root. Failures throw std::runtime_error
// with the tool's output.
class TempPostgresCluster
{
public:
    TempPostgresCluster();
    ~TempPostgresCluster();

    TempPostgresCluster(const TempPostgresCluster &) = delete;
    TempPostgresCluster &operator=(const TempPostgresCluster &) = delete;

    // Whether this machine has the server programs at all.
    static bool isAvailable();

    QString socketDirectory() const { return m_dir.path(); }
    static constexpr int port = 5432;
    static QString user() { return QStringLiteral("postgres"); }

    // PGHOST, PGPORT and PGUSER of this process name this server, so every
    // child (createdb, psql) talks to it.
    void exportEnvironment() const;
    // The database names, as psql -l lists them.
    QStringList databases() const;

private:
    QString run(const QString &program, const QStringList &arguments) const;

    QTemporaryDir m_dir;
    QString m_binDir;
    bool m_started = false;
};

} // namespace doveraz::test
