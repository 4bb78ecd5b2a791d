#pragma once

#include "Platform/Foundation/Error.h"

#include <QNetworkReply>

namespace doveraz {

// A request that failed below HTTP: no connection, a time-out, a refused
// plain-text connection. Shown by the generic error line; details() holds
// the network layer's own text for logs (it names the URL, never a header).
class TransportError : public Error
{
public:
    // Code of a request refused before sending because it would carry
    // credentials over plain http (outside the QNetworkReply codes).
    static constexpr int secureConnectionRequired = 1022;

    TransportError(int code, QString details);

    static TransportError fromReply(const QNetworkReply &reply);

    // Whether the reply failed below HTTP (connection, time-out, proxy,
    // protocol). An error status of the server is not such a failure: its
    // reply is a complete HTTP answer.
    static bool failedBelowHTTP(const QNetworkReply &reply);

    // QNetworkReply::NetworkError of the failed reply, or secureConnectionRequired.
    int networkError() const { return code(); }
    const QString &details() const { return m_details; }

private:
    QString m_details;
};

} // namespace doveraz
