#include "Doveraz/App/WebByteStream.h"

#include "Platform/Foundation/CancelledError.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Network/TransportError.h"

#include <QNetworkReply>

#include <utility>

namespace doveraz {

namespace {

constexpr qint64 readAheadBytes = 1024 * 1024;

} // namespace

// Suspends until the reply moves (head, body bytes, its end) or the stream is aborted.
struct WebByteStream::Progress
{
    WebByteStream *stream;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { stream->m_waiter = waiter; }
    void await_resume() const noexcept {}
};

WebByteStream::WebByteStream(QNetworkReply *reply)
    : m_reply(reply)
{
    // Qt reads ahead without limit by default: a server that outruns the
    // reader would fill memory before a limit on the body could act.
    reply->setReadBufferSize(readAheadBytes);
    connect(reply, &QNetworkReply::metaDataChanged, this, &WebByteStream::wake);
    connect(reply, &QNetworkReply::readyRead, this, &WebByteStream::wake);
    connect(reply, &QNetworkReply::finished, this, &WebByteStream::wake);
    m_contentDeadline.setSingleShot(true);
    connect(&m_contentDeadline, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        if (!m_reply->isFinished())
            m_reply->abort();
        wake();
    });
}

QCoro::Task<std::unique_ptr<WebByteStream>> WebByteStream::open(QNetworkReply *reply,
                                                                std::chrono::milliseconds contentDeadline)
{
    std::unique_ptr<WebByteStream> stream(new WebByteStream(reply));
    stream->setContentDeadline(contentDeadline);
    if (!co_await stream->waitForHead()) {
        stream->throwIfTransportFailed();
        co_return std::unique_ptr<WebByteStream>();
    }
    co_return stream;
}

WebByteStream::~WebByteStream()
{
    // The reply may be inside one of its own signals right now: let it go later.
    m_reply->disconnect(this);
    if (!m_reply->isFinished())
        m_reply->abort();
    m_reply->deleteLater();
    // A reader still waiting ends with CancelledError instead of waiting forever.
    m_aborted = true;
    if (auto waiter = std::exchange(m_waiter, {}))
        waiter.resume();
}

void WebByteStream::wake()
{
    if (!m_waiter || m_wakePending)
        return;
    m_wakePending = true;
    // Queued to this object: dropped if the stream is gone by then.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_wakePending = false;
            if (auto waiter = std::exchange(m_waiter, {}))
                waiter.resume();
        },
        Qt::QueuedConnection);
}

QCoro::Task<bool> WebByteStream::waitForHead()
{
    for (;;) {
        if (m_aborted)
            throw CancelledError();
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            m_statusCode = status.toInt();
            co_return true;
        }
        if (m_reply->isFinished())
            co_return false;
        co_await Progress{this};
    }
}

void WebByteStream::setContentDeadline(std::chrono::milliseconds deadline)
{
    m_contentDeadline.setInterval(deadline);
    m_contentDeadline.start();
}

void WebByteStream::noteContent()
{
    if (m_contentDeadline.isActive())
        m_contentDeadline.start();
}

void WebByteStream::throwIfTransportFailed() const
{
    if (m_aborted)
        throw CancelledError();
    if (m_tooLarge)
        throw TransportError::replyTooLarge(m_bodyLimit);
    if (m_timedOut)
        throw TransportError::deadlineExceeded(std::chrono::milliseconds(m_contentDeadline.interval()));
    if (TransportError::failedBelowHTTP(*m_reply))
        throw TransportError::fromReply(*m_reply);
}

QCoro::Task<std::optional<QByteArray>> WebByteStream::next()
{
    for (;;) {
        if (m_aborted || m_timedOut || m_tooLarge)
            throwIfTransportFailed();
        if (m_reply->isOpen() && m_reply->bytesAvailable() > 0) {
            QByteArray bytes = m_reply->readAll();
            m_received += bytes.size();
            if (m_bodyLimit > 0 && m_received > m_bodyLimit) {
                m_tooLarge = true;
                if (!m_reply->isFinished())
                    m_reply->abort();
                throwIfTransportFailed();
            }
            if (!bytes.isEmpty())
                co_return bytes;
        }
        // A reply that failed is closed: bytes it still counts as available can
        // no longer be read, and waiting for more would spin for ever.
        if (m_reply->isFinished() || !m_reply->isOpen()) {
            throwIfTransportFailed();
            if (const auto cut = TransportError::shortOfLength(*m_reply, m_received))
                throw *cut;
            co_return std::nullopt;
        }
        co_await Progress{this};
    }
}

QCoro::Task<QByteArray> WebByteStream::readToEnd(qint64 limit)
{
    QByteArray data;
    while (data.size() <= limit) {
        const std::optional<QByteArray> bytes = co_await next();
        if (!bytes)
            break;
        data += bytes->left(limit + 1 - data.size());
    }
    cutUtf8(data, limit);
    co_return data;
}

void WebByteStream::abort()
{
    if (m_aborted)
        return;
    m_aborted = true;
    if (!m_reply->isFinished())
        m_reply->abort();
    wake();
}

} // namespace doveraz
