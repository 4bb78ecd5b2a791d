#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <unistd.h>

namespace doveraz::test {

QByteArray readFileBytes(const QString &path)
{
    QFile file(path);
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
    const QString target = relative ? QFileInfo(linkPath).dir().relativeFilePath(markerPath) : markerPath;
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(linkPath).constData()) == 0;
}

bool runRawSql(const QString &databasePath, const QString &statement)
{
    const QString connection = QStringLiteral("doveraz-test-raw-sql");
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
