/*
 * Turns a project name into a PostgreSQL database and reports which one it got. The name is first
 * reduced to a short ASCII stem; createDatabase then runs createdb, at the URL it is given, and
 * numbers the stem while the wanted database is already there. Callers need the returned stem
 * rather than the name's own, since the two differ after a collision.
 */
#include "Doveraz/Generators/CreatePostgres.h"

#include <QDir>
#include <QFileInfo>

namespace doveraz::Create::Postgres {

namespace {

// PostgreSQL keeps 63 bytes of an identifier: 60 for the stem and 3 for "_db". A longer name would
// be cut by the server and no longer match the one returned.
constexpr int maxBaseLength = 60;

} // namespace

PostgresCreateDBError::PostgresCreateDBError(Kind kind, QString message)
    : Error(QStringLiteral("Doveraz.Create.Postgres.PostgresCreateDBError"), int(kind), std::move(message))
    , m_kind(kind)
{
}

PostgresCreateDBError PostgresCreateDBError::invalidDatabaseName(const QString &name)
{
    return {Kind::invalidDatabaseName, QStringLiteral("Derived database name is invalid: ") + name};
}

PostgresCreateDBError PostgresCreateDBError::createDBFailed(int status, const QString &standardOutput,
                                                            const QString &standardError)
{
    // One arg call with all three texts fills them in a single pass, so a "%2" inside the tool's
    // output stays as printed.
    PostgresCreateDBError error(Kind::createDBFailed, QStringLiteral("createdb failed (exit %1).\nstdout: %2\nstderr: %3")
                                                          .arg(QString::number(status), standardOutput, standardError));
    error.m_status = status;
    error.m_standardOutput = standardOutput;
    error.m_standardError = standardError;
    return error;
}

PostgresCreateDBError PostgresCreateDBError::invalidAppName()
{
    return {Kind::invalidAppName, QStringLiteral("App name is empty or invalid.")};
}

PostgresCreateDBError PostgresCreateDBError::createdbNotFound()
{
    return {Kind::createdbNotFound,
            QStringLiteral("Could not find Postgres CLI tool 'createdb'. Install PostgreSQL (e.g. via Homebrew) and "
                           "ensure 'createdb' is on PATH.")};
}

CreatedbLookup CreatedbLookup::standard()
{
    const QString home = QDir::homePath();
    return {ToolLookup::shellWhich(
        QStringLiteral("createdb"),
        {QStringLiteral("/opt/homebrew/bin/createdb"), QStringLiteral("/usr/local/bin/createdb"),
         QStringLiteral("/usr/bin/createdb"), QStringLiteral("/bin/createdb"),
         QStringLiteral("/Applications/Postgres.app/Contents/Versions/Current/bin/createdb"),
         QStringLiteral("/Applications/Postgres.app/Contents/Versions/latest/bin/createdb"),
         QStringLiteral("/Applications/Postgres.app/Contents/Versions/16/bin/createdb"),
         QStringLiteral("/Applications/Postgres.app/Contents/Versions/15/bin/createdb"),
         QStringLiteral("/Applications/Postgres.app/Contents/Versions/14/bin/createdb"),
         home + QStringLiteral("/.local/bin/createdb"), home + QStringLiteral("/bin/createdb")})};
}

QUrl findCreatedb(const CreatedbLookup &lookup)
{
    if (const std::optional<QUrl> found = findExecutable(lookup))
        return *found;
    throw PostgresCreateDBError::createdbNotFound();
}

QString databaseBaseName(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        throw PostgresCreateDBError::invalidAppName();
    // Lower-casing must come before the filter, which drops capitals: "My Blog-2" becomes
    // "my_blog_2", while "Café" loses its accented letter and gives "caf".
    QString lowered = trimmed.toLower();
    lowered.replace(QLatin1Char(' '), QLatin1Char('_')).replace(QLatin1Char('-'), QLatin1Char('_'));
    QString kept;
    for (const QChar c : lowered) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_')
            kept += c;
    }
    // The underscore goes in before the cut below, so it counts towards the 60: sixty digits give
    // "_" and the first 59.
    if (!kept.isEmpty() && kept.front().isDigit())
        kept.prepend(QLatin1Char('_'));
    // The folder takes such a name, so the project still gets a database.
    if (kept.isEmpty())
        kept = QStringLiteral("app");
    return kept.left(maxBaseLength);
}

CreatedDatabase createDatabase(const QString &name, const QUrl &createdb, const QUrl &folder)
{
    const QString base = databaseBaseName(name);
    // Enough for every project of one name a user makes; past that, the error is the tool's.
    constexpr int attempts = 100;
    // The loop ends by return or throw, at the latest on attempt 100. createdb's own refusal is
    // the test for a taken name, which leaves no gap between checking and creating.
    for (int attempt = 1;; ++attempt) {
        const QString suffix = attempt == 1 ? QString() : QStringLiteral("_%1").arg(attempt);
        // The number takes its room from the base: one of 60 characters keeps 58 before "_2" and
        // 56 before "_100".
        const QString stem = base.left(maxBaseLength - suffix.size()) + suffix;
        const QString database = stem + QStringLiteral("_db");
        for (const QChar c : database) {
            if (!QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789_").contains(c))
                throw PostgresCreateDBError::invalidDatabaseName(database);
        }
        // Never a password prompt: standard input is closed and nobody would answer it.
        const ProcessOutput result = runProcess(createdb, {QStringLiteral("--no-password"), database}, folder);
        if (result.status == 0) {
            // This is the first name tried, not the last: base "blog" on attempt 3 returns
            // "blog_3", "blog_3_db" and taken "blog_db".
            const std::optional<QString> taken =
                attempt == 1 ? std::nullopt : std::optional<QString>(base + QStringLiteral("_db"));
            return {stem, database, taken};
        }
        // Both the phrase and this database's name must appear before the next number is tried.
        // Another failure, such as a refused login, would not be cured by a new name.
        const QString error = result.standardError.toLower();
        // Another project's: sharing it would mix both projects' tables.
        if (!error.contains(QLatin1String("already exists")) || !error.contains(database) || attempt == attempts)
            throw PostgresCreateDBError::createDBFailed(result.status, result.standardOutput, result.standardError);
    }
}

} // namespace doveraz::Create::Postgres
