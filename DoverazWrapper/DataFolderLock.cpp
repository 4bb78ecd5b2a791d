/*
 * Guards a data folder with a QLockFile inside it. acquire is called first and decides whether the
 * program may go on; keepWith then ties the lock to the store, so that takeAgain runs whenever the
 * store file is rewritten. takeAgain acts only on a lock that was really obtained.
 */
#include "DoverazWrapper/DataFolderLock.h"

#include "Platform/Foundation/Console.h"
#include "Platform/Persistence/ModelContainer.h"
#include "Platform/UI/PlainMessageBox.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>

namespace doveraz {

const QString DataFolderLock::fileName = QStringLiteral("doveraz.lock");

// Qt derives this path from the application's names, so they must be set before construction.
DataFolderLock::DataFolderLock()
    : DataFolderLock(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
{
}

DataFolderLock::DataFolderLock(const QString &folder)
    : m_folder(folder)
    , m_lock(std::make_unique<QLockFile>(folder + QLatin1Char('/') + fileName))
{
    // A lock is stale only when its process is gone, never by its age: a
    // Doveraz may run for weeks.
    m_lock->setStaleLockTime(0);
}

bool DataFolderLock::acquire()
{
    // QLockFile does not create missing folders, so on a first start the lock would fail without
    // this.
    QDir().mkpath(m_folder);
    // A timeout of 0 means one attempt without waiting.
    if (m_lock->tryLock(0))
        return true;
    // LockFailedError means another process holds the lock; other errors, such as missing write
    // permission, do not stop the start.
    if (m_lock->error() != QLockFile::LockFailedError) {
        Console::line(QStringLiteral("⚠️ Cannot lock the data folder ") + QDir::toNativeSeparators(m_folder)
                      + QStringLiteral("; another Doveraz could open it too."));
        return true;
    }

    const QString text = QStringLiteral("Doveraz is already running with this data folder.");
    qint64 pid = 0;
    QString host;
    QString app;
    m_lock->getLockInfo(&pid, &host, &app);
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

void DataFolderLock::keepWith(ModelContainer &container)
{
    // The container as context ends the connection with it; this object must live at least as
    // long.
    QObject::connect(&container, &ModelContainer::storeFileRewritten, &container, [this] { takeAgain(); });
}

void DataFolderLock::takeAgain()
{
    // Also the case when acquire returned true without a lock.
    if (!m_lock->isLocked())
        return;
    const QString path = m_folder + QLatin1Char('/') + fileName;
    if (QFileInfo::exists(path)) {
        qint64 pid = 0;
        QString host;
        QString app;
        if (m_lock->getLockInfo(&pid, &host, &app) && pid == QCoreApplication::applicationPid())
            return;
        // Another process locked the folder after its lock file went. Ours
        // is let go of without being destroyed: that would remove the
        // other's file.
        Console::line(QStringLiteral("⚠️ Another Doveraz (process %1) locked the data folder %2 after it was deleted")
                          .arg(pid)
                          .arg(QDir::toNativeSeparators(m_folder)));
        (void)m_lock.release();
        // The new object is not locked, so later calls return at the first test.
        m_lock = std::make_unique<QLockFile>(path);
        return;
    }
    // Its file is gone: unlocked (nothing there to remove), then locked anew.
    m_lock->unlock();
    // The folder itself may have been deleted along with the file.
    QDir().mkpath(m_folder);
    if (!m_lock->tryLock(0))
        Console::line(QStringLiteral("⚠️ Cannot lock the data folder ") + QDir::toNativeSeparators(m_folder)
                      + QStringLiteral(" again; another Doveraz could open it too."));
}

} // namespace doveraz
