#include "Platform/Updates/SoftwareUpdater.h"

#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Network/NetworkSession.h"
#include "Platform/UI/PlainMessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace doveraz {

namespace {

std::optional<QUrl> feedURL()
{
    const QUrl url(UserDefaults::standard().stringValue(SoftwareUpdater::feedURLKey).trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return std::nullopt;
    return url;
}

} // namespace

const QString SoftwareUpdater::feedURLKey = QStringLiteral("updateFeedURL");

SoftwareUpdater::SoftwareUpdater(QVersionNumber currentVersion, QObject *parent)
    : QObject(parent)
    , m_currentVersion(std::move(currentVersion))
{
}

void SoftwareUpdater::start()
{
    if (m_started)
        return;
    m_started = true;
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString &key) {
        if (key == feedURLKey)
            updateCanCheck();
    });
    updateCanCheck();
}

void SoftwareUpdater::updateCanCheck()
{
    const bool canCheck = m_started && !m_checking && feedURL().has_value();
    if (canCheck == m_canCheckForUpdates)
        return;
    m_canCheckForUpdates = canCheck;
    emit canCheckForUpdatesChanged(canCheck);
}

void SoftwareUpdater::checkForUpdates()
{
    const std::optional<QUrl> url = feedURL();
    if (!m_canCheckForUpdates || !url)
        return;
    m_checking = true;
    updateCanCheck();

    QNetworkRequest request(*url);
    request.setTransferTimeout(feedTimeoutMilliseconds);
    QNetworkReply *reply = NetworkSession::forCurrentThread()->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299)
            finishCheck({}, reply->errorString());
        else
            finishCheck(reply->readAll(), {});
    });
}

void SoftwareUpdater::finishCheck(const QByteArray &feed, const QString &failure)
{
    m_checking = false;
    updateCanCheck();

    const QString application = QCoreApplication::applicationName();
    if (!failure.isEmpty()) {
        showResult(QStringLiteral("Update check failed."), failure, true);
        return;
    }
    QVersionNumber newest;
    QString downloadURL;
    try {
        const Json json = parseJson(feed);
        newest = QVersionNumber::fromString(required<QString>(json, "version"));
        downloadURL = optional<QString>(json, "url").value_or(QString());
    } catch (const std::exception &) {
        // Said just below, as every feed without a version is.
    }
    if (newest.isNull()) {
        showResult(QStringLiteral("Update check failed."), QStringLiteral("The update feed could not be read."), true);
        return;
    }
    if (QVersionNumber::compare(newest, m_currentVersion) > 0) {
        QString details = QStringLiteral("%1 %2 is available; you have %3.")
                              .arg(application, newest.toString(), m_currentVersion.toString());
        if (!downloadURL.isEmpty())
            details += QStringLiteral("\nGet it from %1").arg(downloadURL);
        showResult(QStringLiteral("A new version of %1 is available.").arg(application), details, false);
    } else {
        showResult(QStringLiteral("%1 is up to date.").arg(application),
                   QStringLiteral("Version %1 is the newest version.").arg(m_currentVersion.toString()), false);
    }
}

void SoftwareUpdater::showResult(const QString &text, const QString &informativeText, bool isError)
{
    auto *box = new QMessageBox(isError ? QMessageBox::Warning : QMessageBox::Information, QCoreApplication::applicationName(),
                                QString(), QMessageBox::Ok, QApplication::activeWindow());
    box->setObjectName(QStringLiteral("softwareUpdateDialog"));
    // Texts from the feed or the network stay plain text.
    setPlainTexts(*box, text, informativeText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace doveraz
