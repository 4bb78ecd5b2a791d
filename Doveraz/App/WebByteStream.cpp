#include "Doveraz/App/WebByteStream.h"

#include "Platform/Foundation/CancelledError.h"
#include "Platform/Network/TransportError.h"

#include <QNetworkReply>

#include <coroutine>
#include <memory>

namespace doveraz {

namespace {

// Resumes the awaiting coroutine once, on the next progressed(). QCoro 0.8's
// signal awaiter is unsafe here: its queued slot refers to the awaiter itself,
// so a second emission queued before the first is delivered (readyRead right
// after metaDataChanged) runs on an awaiter that is already gone.
class NextProgress
{
public:
    explicit NextProgress(WebByteStream *stream) : m_stream(stream) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        auto wait = std::make_shared<Wait>();
        wait->awaiting = awaiting;
        wait->connection = QObject::connect(
            m_stream, &WebByteStream::progressed, m_stream,
            [wait] {
                QObject::disconnect(wait->connection);
                wait->connection = {};
                if (const auto awaiting = std::exchange(wait->awaiting, nullptr))
                    awaiting.resume();
            },
            Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}

private:
    struct Wait
    {
        std::coroutine_handle<> awaiting;
        QMetaObject::Connection connection;
    };

    WebByteStream *m_stream;
};

} // namespace

WebByteStream::WebByteStream(QNetworkReply *reply)
    : m_reply(reply)
{
    connect(reply, &QNetworkReply::metaDataChanged, this, &WebByteStream::progressed);
    connect(reply, &QNetworkReply::readyRead, this, &WebByteStream::progressed);
    connect(reply, &QNetworkReply::finished, this, &WebByteStream::progressed);
}

WebByteStream::~WebByteStream()
{
    // The reply may be inside one of its own signals right now: let it go later.
    m_reply->disconnect(this);
    if (!m_reply->isFinished())
        m_reply->abort();
    m_reply->deleteLater();
}

QCoro::Task<bool> WebByteStream::waitForHead()
{
    for (;;) {
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            m_statusCode = status.toInt();
            co_return true;
        }
        if (m_reply->isFinished())
            co_return false;
        co_await NextProgress(this);
    }
}

void WebByteStream::throwIfTransportFailed() const
{
    if (m_aborted)
        throw CancelledError();
    if (TransportError::failedBelowHTTP(*m_reply))
        throw TransportError::fromReply(*m_reply);
}

QCoro::Task<std::optional<QByteArray>> WebByteStream::next()
{
    for (;;) {
        if (m_aborted)
            throw CancelledError();
        if (m_reply->bytesAvailable() > 0)
            co_return m_reply->readAll();
        if (m_reply->isFinished()) {
            throwIfTransportFailed();
            co_return std::nullopt;
        }
        co_await NextProgress(this);
    }
}

QCoro::Task<QByteArray> WebByteStream::readToEnd()
{
    QByteArray data;
    while (auto bytes = co_await next())
        data += *bytes;
    co_return data;
}

void WebByteStream::abort()
{
    if (m_aborted)
        return;
    m_aborted = true;
    if (!m_reply->isFinished())
        m_reply->abort();
    // Wake a pending next() so that it sees the abort.
    emit progressed();
}

} // namespace doveraz
