/*
 * Failures in these helpers come back as an empty array or false rather than an exception, so a
 * test must check the result before relying on the file, link or table it asked for.
 */
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <sys/stat.h>
#include <unistd.h>

namespace doveraz::test {

QByteArray readFileBytes(const QString &path)
{
    QFile file(path);
    // An unreadable file and an empty one give the same result.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray fixtureBytes(const QString &relativePath)
{
    return readFileBytes(QDir(qEnvironmentVariable("DOVERAZ_TEST_DATA")).filePath(relativePath));
}

bool linkToOutsideFile(const QString &markerPath, const QByteArray &marker, const QString &linkPath, bool relative)
{
    QFile file(markerPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(marker) != marker.size())
        return false;
    file.close();
    // The system resolves a relative target from the link's own folder, so for a link /t/p/l and
    // marker /t/o/m it becomes ../o/m.
    const QString target = relative ? QFileInfo(linkPath).dir().relativeFilePath(markerPath) : markerPath;
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(linkPath).constData()) == 0;
}

bool makeOddFile(const QString &path, const QString &kind)
{
    const QByteArray native = QFile::encodeName(path);
    if (kind == QLatin1String("fifo"))
        return ::mkfifo(native.constData(), 0600) == 0;
    if (kind == QLatin1String("zero"))
        return QFile::link(QStringLiteral("/dev/zero"), path);
    if (kind == QLatin1String("folder"))
        return QDir().mkdir(path);
    // A symlink's target need not exist, so a link can name itself; opening it then fails with
    // ELOOP.
    if (kind == QLatin1String("loop"))
        return ::symlink(native.constData(), native.constData()) == 0;
    if (kind.startsWith(QLatin1String("sparse:"))) {
        QFile file(path);
        // "sparse:4096" yields 4096; text that is no number yields 0, an empty file.
        return file.open(QIODevice::WriteOnly) && file.resize(kind.mid(7).toLongLong());
    }
    return false;
}

bool runRawSql(const QString &databasePath, const QString &statement)
{
    const QString connection = QStringLiteral("doveraz-test-raw-sql");
    // The inner block destroys db before removeDatabase, which otherwise warns that the connection
    // is still in use.
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(databasePath);
        if (db.open())
            ok = QSqlQuery(db).exec(statement);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

} // namespace doveraz::test
