#pragma once

#include "Doveraz/Chat/Engine/Message.h"
#include "Platform/UI/Binding.h"

#include <QList>
#include <QPointer>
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
//
// A long transcript opens at its end: the rows of the newest screen are
// built at once when the transcript is shown with its size (as many as
// reach the top of the view at that width, each at the width it keeps,
// the scroll bar's place left free), the older ones a slice per turn of
// the event loop, each above the last, so the window never waits for the
// whole transcript. A short transcript is built whole, shown or not.
// Messages appended meanwhile get their rows at once, at the bottom. While
// the user has scrolled up, the row at the top of the view stays in place
// as rows are added or grow above it.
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

    // Whether rows of older messages are still waiting to be built.
    bool isBuilding() const;
    // How long one turn's slice of older rows may build (at least one row).
    static constexpr int buildSliceMs = 4;
    static constexpr int blockSize = 4;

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
    // Rows stand in blocks of up to blockSize, so a row added or grown
    // lays out its block's rows and the blocks, not the whole transcript.
    // Older rows fill a hidden block at the top, shown once it is full (a
    // row shown on its own would lay out the whole window each time).
    QWidget *addBlock(bool atTop);
    QWidget *openBlock() const;
    MessageRow *makeRow(const Message &message, QWidget *block);
    void appendRow(const Message &message);
    void buildOlderRow();
    void removeLastRow();
    // A row's top in the transcript's coordinates.
    static int rowTop(const MessageRow *row);
    void buildOlderSlice();
    void postBuildSlice();
    // Whether the transcript is on screen with the size it shows at.
    bool hasItsSize() const;
    // The rows of the newest messages that fill the view, once it has its size.
    void buildFirstScreen();
    void showFilledBlocks();
    // How many rows of the smallest height fill the transcript (an estimate
    // before it is shown).
    qsizetype firstScreenRows() const;
    void rememberTopRow();
    void keepTopRow();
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
    // The rows of messages m_firstBuilt and on; those before wait for a slice.
    QList<MessageRow *> m_rows;
    qsizetype m_firstBuilt = 0;
    bool m_buildPosted = false;
    // Scrolled up: the row at the top of the view and how far into it the view begins.
    QPointer<MessageRow> m_topRow;
    int m_topRowOffset = 0;
    bool m_keepingTopRow = false;
    AIProcessingView *m_banner;
    MessageInputView *m_composer;
};

} // namespace doveraz
