#pragma once

#include "Platform/Network/NetworkSession.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

namespace doveraz::test {

// The replies of this thread's network session that finish while it lives,
// in order: how a test sees that a stream or request it started has ended
// (closed by a cancel, or answered to its last byte) before it checks that
// nothing came of it. Its connection ends with it, also when a test fails early.
class FinishedReplies : public QObject
{
public:
    FinishedReplies()
    {
        connect(NetworkSession::forCurrentThread(), &QNetworkAccessManager::finished, this,
                [this](QNetworkReply *reply) { m_finished.append({reply->url().path(), reply->error()}); });
    }

    // How many have finished, or how many of this path.
    int count(const QString &path = QString()) const
    {
        int n = 0;
        for (const Finished &reply : m_finished)
            n += path.isEmpty() || reply.path == path;
        return n;
    }
    QList<QNetworkReply::NetworkError> errors() const
    {
        QList<QNetworkReply::NetworkError> errors;
        for (const Finished &reply : m_finished)
            errors.append(reply.error);
        return errors;
    }

private:
    struct Finished
    {
        QString path;
        QNetworkReply::NetworkError error;
    };
    QList<Finished> m_finished;
};

} // namespace doveraz::test
