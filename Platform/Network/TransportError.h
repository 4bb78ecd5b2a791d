#pragma once

#include "Platform/Foundation/Error.h"

#include <QNetworkReply>

#include <chrono>
#include <exception>
#include <optional>

namespace doveraz {

// A request that failed below HTTP: no connection, a time-out, a refused
// plain-text connection. Its description says what happened and to which
// host ("Could not connect to 127.0.0.1:8080 (connection refused)");
// details() holds the network layer's own text for logs (it names the URL,
// never a header).
class TransportError : public Error
{
public:
    // Code of a request refused before sending because it would carry
    // credentials over plain http (outside the QNetworkReply codes).
    static constexpr int secureConnectionRequired = 1022;
    // Codes of a transfer stopped here: the body passed its size limit, or
    // the exchange its overall time.
    static constexpr int replyTooLargeCode = 1023;
    static constexpr int deadlineExceededCode = 1024;

    TransportError(int code, QString details, std::optional<QString> message = std::nullopt);

    static TransportError fromReply(const QNetworkReply &reply);
    static TransportError replyTooLarge(qint64 limitBytes);
    static TransportError deadlineExceeded(std::chrono::milliseconds deadline);
    // What a failure with the QNetworkReply code means for a request to url,
    // in words; errorString is the network layer's text for the codes that
    // have no words of their own.
    static QString whatHappened(int code, const QUrl &url, const QString &errorString);
    // Whether error is a TransportError: the service could not be reached,
    // so further requests to it would fail the same way.
    static bool isTransportFailure(const std::exception_ptr &error);

    // Whether the reply failed below HTTP (connection, time-out, proxy,
    // protocol, a body that does not decompress). An error status of the
    // server is not such a failure: its reply is a complete HTTP answer.
    static bool failedBelowHTTP(const QNetworkReply &reply);
    // The failure of a finished success reply whose body ended after
    // `received` bytes, short of its Content-Length: Qt may end such a
    // reply without an error when the connection closes.
    static std::optional<TransportError> shortOfLength(const QNetworkReply &reply, qint64 received);

    // A failed connection reads as what happened on every screen, the
    // generic ones too: "(Doveraz.TransportError error 1.)" tells a user
    // nothing that "Could not connect to …" does not.
    QString genericDescription() const override { return description(); }

    // QNetworkReply::NetworkError of the failed reply, or secureConnectionRequired.
    int networkError() const { return code(); }
    const QString &details() const { return m_details; }
    // The status of a reply whose head came before the failure (a connection
    // closed in the body): the server had answered. None when no head came.
    std::optional<int> replyStatus() const { return m_replyStatus; }

private:
    QString m_details;
    std::optional<int> m_replyStatus;
};

} // namespace doveraz
