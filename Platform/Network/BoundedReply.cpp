/*
 * Collects a reply's body while it downloads and stops the transfer when a size limit or the
 * deadline is passed. The signal handlers record the outcome in flags and abort; throwIfFailed()
 * later turns those flags, or the reply's own error, into an exception. Call it before takeBody(),
 * which empties m_body: the length check would then count those bytes as never received.
 */
#include "Platform/Network/BoundedReply.h"

#include "Platform/Foundation/Text.h"
#include "Platform/Network/TransportError.h"

#include <QNetworkReply>
#include <QTimer>

#include <utility>

namespace doveraz {

BoundedReply::BoundedReply(QNetworkReply *reply, ReplyLimits limits)
    : m_reply(reply), m_limits(limits)
{
    m_connections.append(QObject::connect(reply, &QNetworkReply::readyRead, reply, [this] { readAvailable(); }));
    m_connections.append(QObject::connect(reply, &QNetworkReply::finished, reply, [this] { readAvailable(); }));
    if (m_limits.deadline.count() > 0) {
        m_deadline = new QTimer(reply);
        m_deadline->setSingleShot(true);
        m_connections.append(QObject::connect(m_deadline, &QTimer::timeout, reply, [this] {
            // Set before abort(), which emits finished() and so re-enters readAvailable(); the
            // flag makes that call return at once.
            m_timedOut = true;
            m_reply->abort();
        }));
        m_deadline->start(m_limits.deadline);
    }
}

BoundedReply::~BoundedReply()
{
    // The lambdas capture this but are tied to the reply, which lives on; left connected, a later
    // signal would reach a destroyed object.
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        QObject::disconnect(connection);
    delete m_deadline;
}

bool BoundedReply::isErrorReply() const
{
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() && (status.toInt() < 200 || status.toInt() > 299);
}

void BoundedReply::readAvailable()
{
    if (m_tooLarge || m_errorBodyCut || m_timedOut || !m_reply->isOpen())
        return;
    const bool error = isErrorReply();
    const qint64 limit = error ? m_limits.errorBodyBytes : m_limits.bodyBytes;
    // With a limit of 10, 8 bytes held and 5 available, room is 2 and 3 are read: 11 bytes, so
    // over the limit.
    const qint64 room = std::max<qint64>(limit - m_body.size(), 0);
    const qint64 available = m_reply->bytesAvailable();
    if (available <= 0)
        return;
    // One byte past the limit tells a cut from a body that just fits.
    m_body += m_reply->read(std::min(available, room + 1));
    if (m_body.size() <= limit)
        return;
    // More than the limit: stop the transfer.
    if (error) {
        m_errorBodyCut = true;
        cutUtf8(m_body, limit);
    } else {
        m_tooLarge = true;
    }
    if (!m_reply->isFinished())
        m_reply->abort();
}

void BoundedReply::throwIfFailed() const
{
    if (m_timedOut)
        throw TransportError::deadlineExceeded(m_limits.deadline);
    if (m_tooLarge)
        throw TransportError::replyTooLarge(m_limits.bodyBytes);
    // The error body was cut on purpose: the reply is still a complete answer.
    if (!m_errorBodyCut && TransportError::failedBelowHTTP(*m_reply))
        throw TransportError::fromReply(*m_reply);
    // Bytes still buffered in the reply have arrived too, so they count towards the length.
    const qint64 unread = m_reply->isOpen() ? m_reply->bytesAvailable() : 0;
    if (const auto cut = TransportError::shortOfLength(*m_reply, m_body.size() + unread))
        throw *cut;
}

QByteArray BoundedReply::takeBody()
{
    readAvailable();
    return std::exchange(m_body, QByteArray());
}

} // namespace doveraz
