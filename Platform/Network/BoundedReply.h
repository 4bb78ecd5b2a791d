#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaObject>

#include <chrono>

class QNetworkReply;
class QTimer;

namespace doveraz {

// How much of a reply is read, and for how long.
struct ReplyLimits
{
    // A success body longer than this fails the request.
    qint64 bodyBytes = 0;
    // An error body is kept up to this and the rest is not read: it only
    // goes into a message.
    qint64 errorBodyBytes = 16 * 1024;
    // The whole exchange, however slowly the bytes come.
    std::chrono::milliseconds deadline{0};
};

// Reads a reply's body as it arrives, within its limits: past the size, or
// at the deadline, the transfer stops (the reply then finishes), and what
// the caller holds stays within the limit. (Qt's network thread may have
// buffered more by then when the server outruns the reply's thread: it
// signals arrivals only once its queue is drained.) Made right after the
// request is sent and kept until the reply has finished; must not outlive it.
class BoundedReply
{
public:
    BoundedReply(QNetworkReply *reply, ReplyLimits limits);
    ~BoundedReply();

    BoundedReply(const BoundedReply &) = delete;
    BoundedReply &operator=(const BoundedReply &) = delete;

    // After the reply finished. Throws TransportError when the deadline
    // passed or the success body was too long; then the reply's own
    // failure, if it failed below HTTP.
    void throwIfFailed() const;
    // The body read (an error body cut at its limit).
    QByteArray takeBody();

private:
    void readAvailable();
    bool isErrorReply() const;

    QNetworkReply *m_reply;
    ReplyLimits m_limits;
    QByteArray m_body;
    QTimer *m_deadline = nullptr;
    QList<QMetaObject::Connection> m_connections;
    bool m_timedOut = false;
    bool m_tooLarge = false;
    bool m_errorBodyCut = false;
};

} // namespace doveraz
