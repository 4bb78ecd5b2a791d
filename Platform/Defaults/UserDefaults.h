#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

namespace doveraz {

// The application's settings ("AgileTicket_AutoEnqueue", "backendBaseURL" …)
// in its own QSettings file, found through the organisation and application
// names that setApplicationIdentity() gives Qt. Keys are used exactly as the
// callers give them. Safe from any thread: each call works on its own QSettings
// object, which Qt keeps consistent within the process. Never holds secrets:
// those belong in the CredentialStore.
class UserDefaults : public QObject
{
    Q_OBJECT

public:
    // The process-wide instance (lives on the application's thread).
    static UserDefaults &standard();

    bool contains(const QString &key) const;
    // Typed reads: the stored value, or defaultValue when the key is absent or
    // its value does not read as that type.
    bool boolValue(const QString &key, bool defaultValue = false) const;
    int intValue(const QString &key, int defaultValue = 0) const;
    double doubleValue(const QString &key, double defaultValue = 0.0) const;
    QString stringValue(const QString &key, const QString &defaultValue = {}) const;
    // The stored value as it is; invalid when absent.
    QVariant value(const QString &key) const;

    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

signals:
    // After a set or a removal of key, on the thread that made it (queued to
    // receivers on other threads, as Qt does).
    void changed(const QString &key);

private:
    UserDefaults();
};

} // namespace doveraz
