#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVersionNumber>

namespace doveraz {

// Checks an update feed for a newer version of the application and tells the
// user the result in a dialog. It downloads and installs nothing.
//
// The feed lives at the address in the setting "updateFeedURL" (http or
// https); it is a JSON object {"version": "1.2.0", "url": "https://…"} whose
// "version" is the newest release and whose optional "url" says where to get it.
// Without a usable feed address no check is possible.
class SoftwareUpdater : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    static const QString feedURLKey;
    // Longest wait for the feed to answer.
    static constexpr int feedTimeoutMilliseconds = 30000;

    // currentVersion: the running application's version.
    explicit SoftwareUpdater(QVersionNumber currentVersion, QObject *parent = nullptr);

    // Begins following the feed setting; no check is possible before.
    void start();

    // Whether a check can start now: started, a feed address set, no check running.
    bool canCheckForUpdates() const { return m_canCheckForUpdates; }

    // A check the user asked for; the result appears in a dialog over the
    // active window. Does nothing while no check is possible.
    void checkForUpdates();

signals:
    void canCheckForUpdatesChanged(bool canCheckForUpdates);

private:
    void updateCanCheck();
    void showResult(const QString &text, const QString &informativeText, bool isError);
    void finishCheck(const QByteArray &feed, const QString &failure);

    QVersionNumber m_currentVersion;
    bool m_started = false;
    bool m_checking = false;
    bool m_canCheckForUpdates = false;
};

} // namespace doveraz
