/*
 * Remembers what is currently wrong with writing the store, as at most one notice for each of four
 * kinds of trouble. A report builds its text and hands it to a helper that sets, replaces or ends
 * the notice under the mutex and announces it after unlocking. The announcement is queued to this
 * object's thread and carries no text, so listeners ask for the current notice themselves. Changes
 * lost at close are kept apart from the notices and are not announced.
 */
#include "Platform/Persistence/StoreWriteHealth.h"

#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"

#include <QCoreApplication>
#include <QDir>

namespace doveraz {

// Made once even when threads race for it, and not deleted, so a store that closes while statics
// are destroyed can still report. Without an application object it stays on the thread of its
// first caller.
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
    // The order is the priority: damage, then the file, then saves, then checkpoints. A hidden
    // notice stays set and shows once those before it have ended.
    for (const std::optional<Notice> *notice : {&m_damageNotice, &m_fileNotice, &m_notice, &m_checkpointNotice}) {
        if (*notice)
            return (*notice)->text;
    }
    return std::nullopt;
}

// Works on the wording of the error, ignoring case: "attempt to write a readonly database" gives
// the read-only reason, and "database or disk is full" the full disk. Other texts are passed on as
// an excerpt.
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
    raise(m_notice, storePath,
          QStringLiteral("Changes cannot be saved to %1: %2. They are kept and saved as soon as the store can be "
                         "written.")
              .arg(QDir::toNativeSeparators(storePath), reasonOf(describe(error))));
}

void StoreWriteHealth::saveSucceeded()
{
    lift(m_notice);
}

void StoreWriteHealth::checkpointFailed(const QString &storePath, const std::exception_ptr &error)
{
    raise(m_checkpointNotice, storePath,
          QStringLiteral("Saved changes cannot be made safe on disk in %1: %2. They are kept in the store's log; a "
                         "power cut could lose them until the disk can be written again.")
              .arg(QDir::toNativeSeparators(storePath), reasonOf(describe(error))));
}

void StoreWriteHealth::checkpointSucceeded()
{
    lift(m_checkpointNotice);
}

// No success ends this notice; only closing the store does.
void StoreWriteHealth::storeDamaged(const QString &storePath, const QString &problems)
{
    raise(m_damageNotice, storePath,
          QStringLiteral("The store %1 is damaged: %2. Nothing more is saved to it, so that what it still holds is "
                         "not overwritten.")
              .arg(QDir::toNativeSeparators(storePath), readableExcerpt(problems)));
}

void StoreWriteHealth::storeFileRewritten(const QString &storePath, const QString &what, const QString &kept)
{
    // The words passed in follow the path directly, so they have to be a phrase such as "was
    // deleted". One arg() call fills in both, so a %2 inside the path is not taken for a
    // placeholder.
    QString text = QStringLiteral("The store %1 %2 while Doveraz was running; it was written anew there with "
                                  "everything saved so far.")
                       .arg(QDir::toNativeSeparators(storePath), what);
    if (!kept.isEmpty())
        text += QStringLiteral(" The file found at its place was kept as %1.").arg(QDir::toNativeSeparators(kept));
    replace(m_fileNotice, storePath, text);
}

// Uses the same slot as a successful rewrite, so the latest outcome replaces the one before.
void StoreWriteHealth::storeFileLost(const QString &storePath, const QString &what, const std::exception_ptr &error)
{
    replace(m_fileNotice, storePath,
            QStringLiteral("The store %1 %2 while Doveraz was running, and it cannot be written anew there: %3. "
                           "Changes are kept and saved as soon as it can be.")
                .arg(QDir::toNativeSeparators(storePath), what, reasonOf(describe(error))));
}

// A later loss overwrites the text kept here, and closing a store does not clear it.
void StoreWriteHealth::changesLostAtClose(const QString &storePath, const std::exception_ptr &error)
{
    const QString text = QStringLiteral("The last changes could not be saved to %1: %2. They are lost.")
                             .arg(QDir::toNativeSeparators(storePath), reasonOf(describe(error)));
    Console::line(QStringLiteral("❌ ") + text);
    QMutexLocker lock(&m_mutex);
    m_lostAtClose = text;
}

std::optional<QString> StoreWriteHealth::lostAtClose() const
{
    QMutexLocker lock(&m_mutex);
    return m_lostAtClose;
}

// The path must equal the one reported, character for character. Several notices may end here with
// a single announcement.
void StoreWriteHealth::storeClosed(const QString &storePath)
{
    bool ended = false;
    {
        QMutexLocker lock(&m_mutex);
        // What it refused or went through went with it.
        for (std::optional<Notice> *notice : {&m_damageNotice, &m_fileNotice, &m_notice, &m_checkpointNotice}) {
            if (*notice && (*notice)->store == storePath) {
                notice->reset();
                ended = true;
            }
        }
    }
    if (ended)
        announce();
}

// The notice is passed by reference before the lock is taken, so its content may be read only
// inside the locked block. While one is up, a new text is dropped without an announcement.
void StoreWriteHealth::raise(std::optional<Notice> &notice, const QString &storePath, const QString &text)
{
    {
        QMutexLocker lock(&m_mutex);
        if (notice)
            return;
        notice = Notice{storePath, text};
    }
    announce();
}

// Repeating the same text changes nothing, so a failure that is reported again with the same
// reason is announced once.
void StoreWriteHealth::replace(std::optional<Notice> &notice, const QString &storePath, const QString &text)
{
    {
        QMutexLocker lock(&m_mutex);
        if (notice && notice->text == text)
            return;
        notice = Notice{storePath, text};
    }
    announce();
}

// Ends the notice whichever store it names. With none up it returns silently, so reporting every
// success causes no signals.
void StoreWriteHealth::lift(std::optional<Notice> &notice)
{
    {
        QMutexLocker lock(&m_mutex);
        if (!notice)
            return;
        notice.reset();
    }
    announce();
}

// Queued, so listeners run later from the event loop of this object's thread and not inside the
// report. They can call notice(), which takes the mutex, without holding up the reporter.
void StoreWriteHealth::announce()
{
    QMetaObject::invokeMethod(this, [this] { emit changed(); }, Qt::QueuedConnection);
}

} // namespace doveraz
