#include "Doveraz/Generators/FileGenerationLog.h"

#include "Doveraz/Generators/StreamLogView.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <chrono>

namespace doveraz {

namespace {

constexpr std::chrono::milliseconds shortestFlushInterval(50);
// The interval is this many times the last hand-over.
constexpr int flushCostFactor = 4;

} // namespace

FileGenerationLog::FileGenerationLog(StreamLogView *view, QObject *parent)
    : QObject(parent)
    , m_view(view)
{
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(shortestFlushInterval);
    connect(&m_flushTimer, &QTimer::timeout, this, &FileGenerationLog::flush);
}

void FileGenerationLog::append(const QString &text)
{
    if (text.isEmpty())
        return;
    m_pending += text;
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

bool FileGenerationLog::endsWith(QStringView suffix) const
{
    if (m_pending.size() >= suffix.size())
        return QStringView(m_pending).endsWith(suffix);
    // The suffix reaches back into the shown text.
    const qsizetype shownPart = suffix.size() - m_pending.size();
    if (!suffix.endsWith(m_pending))
        return false;
    return m_view && m_view->endsWith(suffix.left(shownPart).toString());
}

void FileGenerationLog::removeLast(qsizetype count)
{
    const qsizetype fromPending = std::min(count, m_pending.size());
    m_pending.chop(fromPending);
    const qsizetype fromView = count - fromPending;
    if (fromView <= 0 || !m_view)
        return;
    QTextDocument *document = m_view->document();
    // The document ends in a paragraph separator of its own that holds no text.
    const int end = document->characterCount() - 1;
    QScrollBar *bar = m_view->verticalScrollBar();
    const int position = bar->value();
    QTextCursor cursor(document);
    cursor.setPosition(end);
    cursor.setPosition(std::max(0, end - int(fromView)), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    bar->setValue(position);
}

void FileGenerationLog::clear()
{
    m_pending.clear();
    m_flushTimer.stop();
    if (m_view)
        m_view->clear();
}

void FileGenerationLog::flush()
{
    m_flushTimer.stop();
    if (m_pending.isEmpty() || !m_view) {
        m_pending.clear();
        return;
    }
    QElapsedTimer cost;
    cost.start();
    m_view->appendText(m_pending);
    m_pending.clear();
    const auto spent = std::chrono::milliseconds(cost.elapsed());
    m_flushTimer.setInterval(std::max(shortestFlushInterval, flushCostFactor * spent));
}

QString FileGenerationLog::text() const
{
    return (m_view ? m_view->text() : QString()) + m_pending;
}

} // namespace doveraz
