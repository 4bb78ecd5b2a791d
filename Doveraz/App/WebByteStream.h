#pragma once

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QObject>

#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>

class QNetworkReply;

namespace doveraz {

// The body of a streamed reply, handed out in arrival order. Lives on the
// thread that opened it; destroying it (or abort()) ends the transfer.
class WebByteStream : public QObject
{
    Q_OBJECT

public:
    // Takes over `reply` and waits until its HTTP status is known; the
    // content deadline (setContentDeadline) runs from the start. Throws as
    // next() does when the reply fails first; nullptr when it ended without
    // a status.
    static QCoro::Task<std::unique_ptr<WebByteStream>> open(QNetworkReply *reply,
                                                            std::chrono::milliseconds contentDeadline);
    ~WebByteStream() override;

    int statusCode() const { return m_statusCode; }

    // The next bytes as they arrive; none once the body has ended. Throws
    // TransportError when the connection fails mid-body, CancelledError
    // after abort(). Await one call at a time.
    QCoro::Task<std::optional<QByteArray>> next();

    // What is still to come, to the end of the body or to `limit` bytes,
    // whichever is first; the rest is not read.
    QCoro::Task<QByteArray> readToEnd(qint64 limit);

    // Ends the transfer once `deadline` passes without content (noteContent);
    // next() then throws TransportError. Bytes alone (keep-alive comments)
    // do not count: the reader says what content is.
    void setContentDeadline(std::chrono::milliseconds deadline);
    void noteContent();

    // Ends the transfer once more than `bytes` of body have arrived; next()
    // then throws TransportError (replyTooLargeCode).
    void setBodyLimit(qint64 bytes) { m_bodyLimit = bytes; }

    // Stops the transfer; next() then throws CancelledError.
    void abort();

private:
    struct Progress;
    WebByteStream(QNetworkReply *reply);

    // Resumes the waiting coroutine from the event loop, never from inside a
    // signal of the reply: the consumer may drop the stream when it resumes.
    void wake();

    // Waits until the status is known or the reply has ended; false when it
    // ended without an HTTP status.
    QCoro::Task<bool> waitForHead();
    // Throws the reply's transport error, if it failed below HTTP.
    void throwIfTransportFailed() const;

    QNetworkReply *m_reply;
    int m_statusCode = 0;
    bool m_aborted = false;
    bool m_timedOut = false;
    bool m_tooLarge = false;
    qint64 m_bodyLimit = 0;   // none
    qint64 m_received = 0;
    QTimer m_contentDeadline;
    bool m_wakePending = false;
    std::coroutine_handle<> m_waiter;
};

} // namespace doveraz
