#include "Platform/Persistence/StoreWriteHealth.h"

#include "Platform/Foundation/Error.h"

#include <QCoreApplication>
#include <QDir>

namespace doveraz {

StoreWriteHealth &StoreWriteHealth::shared()
{
    static StoreWriteHealth *const health = [] {
        auto *made = new StoreWriteHealth;
        // Its signal reaches the window's thread, whoever reported first.
        if (QCoreApplication::instance())
            made->moveToThread(QCoreApplication::instance()->thread());
        return made;
    }();
    return *health;
}

std::optional<QString> StoreWriteHealth::notice() const
{
    QMutexLocker lock(&m_mutex);
    if (m_damageNotice)
        return m_damageNotice;
    return m_notice ? m_notice : m_checkpointNotice;
}

QString StoreWriteHealth::reasonOf(const QString &errorText)
{
    const QString lower = errorText.toLower();
    if (lower.contains(QLatin1String("readonly")) || lower.contains(QLatin1String("read-only"))
        || lower.contains(QLatin1String("read only")))
        return QStringLiteral("the file is read-only");
    if (lower.contains(QLatin1String("disk is full")) || lower.contains(QLatin1String("disk full"))
        || lower.contains(QLatin1String("no space")))
        return QStringLiteral("the disk is full");
    return readableExcerpt(errorText);
}

void StoreWriteHealth::saveFailed(const QString &storePath, const std::exception_ptr &error)
{
    // The first failure names the reason; later ones are the same story.
    raise(m_notice, QStringLiteral("Changes cannot be saved to %1: %2. They are kept and saved as soon as the store "
                                   "can be written.")
                        .arg(QDir::toNativeSeparators(storePath), reasonOf(describe(error))));
}

void StoreWriteHealth::saveSucceeded()
{
    lift(m_notice);
}

void StoreWriteHealth::checkpointFailed(const QString &storePath, const std::exception_ptr &error)
{
    raise(m_checkpointNotice,
          QStringLiteral("Saved changes cannot be made safe on disk in %1: %2. They are kept in the store's log; a "
                         "power cut could lose them until the disk can be written again.")
              .arg(QDir::toNativeSeparators(storePath), reasonOf(describe(error))));
}

void StoreWriteHealth::checkpointSucceeded()
{
    lift(m_checkpointNotice);
}

void StoreWriteHealth::raise(std::optional<QString> &notice, const QString &text)
{
    {
        QMutexLocker lock(&m_mutex);
        if (notice)
            return;
        notice = text;
    }
    announce();
}

void StoreWriteHealth::lift(std::optional<QString> &notice)
{
    {
        QMutexLocker lock(&m_mutex);
        if (!notice)
            return;
        notice.reset();
    }
    announce();
}

void StoreWriteHealth::storeDamaged(const QString &storePath, const QString &problems)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_damageNotice)
            return;
        m_damagedStore = storePath;
        m_damageNotice = QStringLiteral("The store %1 is damaged: %2. Nothing more is saved to it, so that what it "
                                        "still holds is not overwritten.")
                             .arg(QDir::toNativeSeparators(storePath), readableExcerpt(problems));
    }
    announce();
}

void StoreWriteHealth::damagedStoreClosed(const QString &storePath)
{
    {
        QMutexLocker lock(&m_mutex);
        if (!m_damageNotice || m_damagedStore != storePath)
            return;
        // The saves it refused went with it.
        m_damageNotice.reset();
        m_damagedStore.clear();
        m_notice.reset();
        m_checkpointNotice.reset();
    }
    announce();
}

void StoreWriteHealth::announce()
{
    QMetaObject::invokeMethod(this, [this] { emit changed(); }, Qt::QueuedConnection);
}

} // namespace doveraz
