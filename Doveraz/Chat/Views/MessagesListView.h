#pragma once

#include "Doveraz/Chat/Views/Message.h"
#include "Platform/UI/Binding.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace doveraz {

class AIProcessingView;
class ContextDepthControl;
class MessageInputView;
class MessageRow;
class Switch;

// The chat column: the "Auto-include context" switch with the depth while it
// is on, the transcript (or "No messages yet"), the model's live status while
// it works, and the composer. Rows are identified by message id: a row is
// made only for a message it has not shown, so streamed status and other
// changes leave the rows as they are. A new last message, or the model
// starting work, scrolls the transcript to its end.
class MessagesListView : public QWidget
{
    Q_OBJECT

public:
    using TapAction = std::function<void()>;

    struct Inputs
    {
        QList<Message> messages;
        Binding<QString> composedMessage;
        Binding<bool> autoFileSelectionEnabled;
        Binding<int> autoFileSelectionDepth;
        bool isProcessingAI = false;
        QString streamReasoningText;
        std::function<void()> onSend;
        std::function<void()> onCancel;
        // The tap action of a message's row; an empty one leaves the row untappable.
        std::function<TapAction(const Message &)> onTapMessage;

        // Equal when the messages, the bindings' current values, the busy flag
        // and the status text are; the actions take no part.
        friend bool operator==(const Inputs &a, const Inputs &b);
    };

    explicit MessagesListView(Inputs inputs, QWidget *parent = nullptr);

    // A new render; nothing happens when the inputs equal the shown ones.
    // Returns whether it re-rendered.
    bool render(Inputs inputs);

    // The id of the message the transcript was last scrolled to.
    std::optional<QUuid> scrolledID() const { return m_scrolledID; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What was last shown, to compare new inputs with.
    struct Shown
    {
        QList<Message> messages;
        QString composedMessage;
        bool autoFileSelectionEnabled = false;
        int autoFileSelectionDepth = 0;
        bool isProcessingAI = false;
        QString streamReasoningText;

        friend bool operator==(const Shown &, const Shown &) = default;
    };
    static Shown shownOf(const Inputs &inputs);
    friend bool operator==(const Inputs &a, const Inputs &b);

    void apply(const Shown &previous, bool first);
    void updateRows(const QList<Message> &messages);
    void updateHeader(bool animated);
    void scrollToLastMessage();
    void animateToBottom();
    void rerender();
    // The width a row may take: the transcript's visible width inside its margins.
    int rowWidth() const;

    Inputs m_inputs;
    Shown m_shown;
    std::optional<QUuid> m_scrolledID;
    // The transcript is at its bottom and keeps to it; it opens there.
    bool m_followingBottom = true;
    bool m_scrollingToLast = false;

    QLabel *m_autoIncludeIcon;
    QLabel *m_autoIncludeLabel;
    Switch *m_autoInclude;
    ContextDepthControl *m_depthControl;
    QStackedWidget *m_transcriptPages;
    QScrollArea *m_scrollArea;
    QVBoxLayout *m_rowsLayout;
    QList<MessageRow *> m_rows;
    AIProcessingView *m_banner;
    MessageInputView *m_composer;
};

} // namespace doveraz
