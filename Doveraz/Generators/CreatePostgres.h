#pragma once

#include "Doveraz/Generators/Create.h"
#include "Platform/Foundation/Error.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace doveraz::Create::Postgres {

// Why the server project's local database could not be made.
class PostgresCreateDBError : public Error
{
public:
    enum class Kind { invalidDatabaseName, createDBFailed, invalidAppName, createdbNotFound };

    static PostgresCreateDBError invalidDatabaseName(const QString &name);
    static PostgresCreateDBError createDBFailed(int status, const QString &standardOutput, const QString &standardError);
    static PostgresCreateDBError invalidAppName();
    static PostgresCreateDBError createdbNotFound();

    Kind kind() const { return m_kind; }
    // What a failed createdb returned (createDBFailed only).
    int status() const { return m_status; }
    const QString &standardOutput() const { return m_standardOutput; }
    const QString &standardError() const { return m_standardError; }

private:
    PostgresCreateDBError(Kind kind, QString message);
    Kind m_kind;
    int m_status = 0;
    QString m_standardOutput;
    QString m_standardError;
};

// Where findCreatedb looks.
struct CreatedbLookup : ToolLookup
{
    // The shell's "which createdb", then fixed paths.
    static CreatedbLookup standard();
};

// The file URL of an executable createdb. Throws createdbNotFound.
QUrl findCreatedb(const CreatedbLookup &lookup = CreatedbLookup::standard());

// The database name's stem for a project name: lower case, spaces and "-" as
// "_", only a-z, 0-9 and "_", never a leading digit, at most 60 characters.
// A name that keeps none of those ("日本", "!!!") is a folder name all the
// same and gets the stem "app". Throws invalidAppName for a blank name.
QString databaseBaseName(const QString &name);

// What createDatabase made.
struct CreatedDatabase
{
    QString base; // the stem: the database is base + "_db"
    QString name;
    // The name's own database when that existed already and the project got
    // another one; none when it got its own.
    std::optional<QString> taken;
};

// Runs createdb --no-password in folder with the server its environment
// names (PGHOST, PGPORT, PGUSER …): a server that wants a password the
// environment does not give fails at once instead of asking. The database is
// "<base>_db"; when that exists already it belongs to another project, and
// "<base>_2_db", "<base>_3_db" … are tried until one is made.
CreatedDatabase createDatabase(const QString &name, const QUrl &createdb, const QUrl &folder);

} // namespace doveraz::Create::Postgres
