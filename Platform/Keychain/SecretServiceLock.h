#pragma once

#include <QCoro/QCoroTask>

#include <QDBusVariant>
#include <QObject>
#include <QString>

#include <chrono>

namespace doveraz {

// What the Secret Service (org.freedesktop.secrets) itself says of a locked
// keyring, where QtKeychain's answers cannot tell: it reports "not found" for
// an item of a locked collection whose unlock prompt was dismissed, and
// "removed" for one it left there. Searching sees items of locked collections
// too; a locked default collection (the one QtKeychain writes to) may hold an
// item without showing it. Used by KeychainCredentialStore on the thread its
// jobs run on.
class SecretServiceLock : public QObject
{
    Q_OBJECT

public:
    enum class Absence {
        absent,             // not there, and nothing locked could hold it
        itemLocked,         // there, in a locked collection
        collectionLocked,   // not seen, but the default collection is locked
        stillThere,         // there, unlocked
        unknown             // the service did not answer
    };

    // The item QtKeychain keeps for key under service ("user" and "server").
    static QCoro::Task<Absence> absenceOf(QString service, QString key);
    // Asks the user to unlock the default collection, with the service's own
    // prompt, and waits for the answer at most timeout. Whether it is
    // unlocked afterwards; a dismissed or unanswered prompt is false.
    static QCoro::Task<bool> unlockDefaultCollection(std::chrono::milliseconds timeout);

signals:
    void promptCompleted(bool dismissed);

private slots:
    // QtDBus hands a signal only to a slot: the prompt's Completed(b, v).
    void onPromptCompleted(bool dismissed, const QDBusVariant &result);
};

} // namespace doveraz
