#pragma once

#include "Platform/Foundation/Error.h"

#include <QString>

#include <exception>
#include <optional>

namespace doveraz {

// The backend client's error. It has no fixed message: its description says
// what happened ("The server answered 429 Too Many Requests: slow down"), and
// screens that stay generic show "… (Doveraz.NetworkError error 0.)", the
// case number being the kind. Callers that need the details read them here.
class NetworkError : public Error
{
public:
    enum class Kind { invalidResponse = 0, decodingError, encodingError, invalidURL, noData };

    // A reply status outside 200-299; body is the reply as UTF-8 text, none
    // when it is not valid UTF-8.
    static NetworkError invalidResponse(int statusCode, std::optional<QString> body);
    // A success reply that is not the reply type; underlying is the decoder's error.
    static NetworkError decodingError(QString underlying);
    // A request body that does not encode; nothing was sent.
    static NetworkError encodingError(QString underlying);
    // A backend URL that cannot be formed from the base URL setting.
    static NetworkError invalidURL();
    // A reply that is not an HTTP reply.
    static NetworkError noData();

    // "429 Too Many Requests"; the number alone for a status without a name here.
    static QString statusText(int statusCode);
    // What an error body says, fit for one line: the message of a JSON error
    // body ({"error": "…"}, {"error": {"message": "…"}}, {"message": "…"},
    // {"reason": "…"}, {"detail": "…"}) or the body itself, cut to a readable length; empty
    // for an empty body or a web page.
    static QString bodyExcerpt(const QString &body);
    // Whether error is the server's answer that the same request would meet
    // again: a status outside 200-299 other than 401 (taken once signed in
    // again), 408, 429 and 5xx (taken later). A request that got no answer
    // (a transport failure, a time-out) is no refusal, nor is any other error.
    static bool isRefusal(const std::exception_ptr &error);

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_statusCode; }
    const std::optional<QString> &body() const { return m_body; }
    const QString &underlying() const { return m_underlying; }

private:
    NetworkError(Kind kind, int statusCode, std::optional<QString> body, QString underlying);

    Kind m_kind;
    int m_statusCode = 0;
    std::optional<QString> m_body;
    QString m_underlying;
};

} // namespace doveraz
