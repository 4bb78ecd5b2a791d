#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <QWidget>

class QLabel;

namespace doveraz {

class FancyTextRenderingView;
class LLMConversationMessage;

// One stored chat turn in the conversation history: the user's text plain
// and selectable on the accent colour at the trailing edge, a reply rendered
// as markdown at the leading edge, each with its role icon and the time it
// was sent. It shows a copy of the message's fields, so a row is rebuilt only
// when one of them changes.
class MessageBubble : public QWidget
{
    Q_OBJECT

public:
    enum class Role { user, assistant, system };

    // The fields a bubble shows; two bubbles with equal contents look the same.
    struct Contents
    {
        QUuid id;
        QString message;
        QString role;
        QDateTime dateSent;

        static Contents of(const LLMConversationMessage &message);
        friend bool operator==(const Contents &, const Contents &) = default;
    };

    explicit MessageBubble(Contents contents, QWidget *parent = nullptr);

    const Contents &contents() const { return m_contents; }
    Role role() const { return roleOf(m_contents.role); }

    // "assistant" and "system" exactly; every other text is the user.
    static Role roleOf(const QString &role);
    // Hour and minute in the locale's short format, without the date.
    static QString timeText(const QDateTime &dateSent);

    // The markdown view of a reply; null for the user's text.
    FancyTextRenderingView *textView() const { return m_textView; }
    QLabel *plainText() const { return m_plainText; }

    // The bubble's text may be at most this wide.
    void setAvailableWidth(int width);

private:
    const Contents m_contents;
    QWidget *m_bubble = nullptr;
    FancyTextRenderingView *m_textView = nullptr;
    QLabel *m_plainText = nullptr;
};

} // namespace doveraz
