#include "DoverazWrapper/DataFolderLock.h"

#include "Platform/Foundation/Console.h"
#include "Platform/UI/PlainMessageBox.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QStandardPaths>

namespace doveraz {

const QString DataFolderLock::fileName = QStringLiteral("doveraz.lock");

DataFolderLock::DataFolderLock()
    : DataFolderLock(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
{
}

DataFolderLock::DataFolderLock(const QString &folder)
    : m_folder(folder)
    , m_lock(folder + QLatin1Char('/') + fileName)
{
    // A lock is stale only when its process is gone, never by its age: a
    // Doveraz may run for weeks.
    m_lock.setStaleLockTime(0);
}

bool DataFolderLock::acquire()
{
    QDir().mkpath(m_folder);
    if (m_lock.tryLock(0))
        return true;
    if (m_lock.error() != QLockFile::LockFailedError) {
        Console::line(QStringLiteral("⚠️ Cannot lock the data folder ") + QDir::toNativeSeparators(m_folder)
                      + QStringLiteral("; another Doveraz could open it too."));
        return true;
    }

    const QString text = QStringLiteral("Doveraz is already running with this data folder.");
    qint64 pid = 0;
    QString host;
    QString app;
    m_lock.getLockInfo(&pid, &host, &app);
    Console::line(QStringLiteral("❌ ") + text + QStringLiteral(" (") + QDir::toNativeSeparators(m_folder)
                  + QStringLiteral(", process ") + QString::number(pid) + QStringLiteral(")"));
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), QString());
    box.setObjectName(QStringLiteral("alreadyRunningBox"));
    setPlainTexts(box, text,
                  QStringLiteral("Use the Doveraz window that is open, or quit it first. Data folder: ")
                      + QDir::toNativeSeparators(m_folder));
    box.exec();
    return false;
}

} // namespace doveraz
