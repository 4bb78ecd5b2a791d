#pragma once

#include "Doveraz/Chat/Views/Message.h"
#include "Platform/UI/Binding.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSlider;
class QStackedWidget;
class QVBoxLayout;

namespace doveraz {

class MessageRow;

// The chat column: the context switch with its depth, the transcript (or
// "No messages yet"), while the model works its live status with a Cancel
// button, and the composer, which sends when Return ends a non-blank text.
// It re-renders only when its inputs differ by their equality; rows of
// messages that did not change are kept as they are.
class MessageListContainer : public QWidget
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

    explicit MessageListContainer(Inputs inputs, QWidget *parent = nullptr);

    // A new render; nothing happens when the inputs equal the shown ones.
    // Returns whether it re-rendered.
    bool render(Inputs inputs);

    static constexpr int minimumDepth = 3;
    static constexpr int maximumDepth = 25;

private:
    friend bool operator==(const Inputs &a, const Inputs &b);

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

    void apply();
    void updateRows(const QList<Message> &messages);
    void updateHeader();
    void updateBanner();
    void syncComposer();
    void composerTextChanged();
    void scrollToLastMessage();

    Inputs m_inputs;
    Shown m_shown;
    bool m_syncingComposer = false;
    bool m_inComposerEdit = false;

    QCheckBox *m_autoInclude;
    QWidget *m_depthControl;
    QLabel *m_depthCaption;
    QSlider *m_depthSlider;
    QStackedWidget *m_transcriptPages;
    QScrollArea *m_scrollArea;
    QVBoxLayout *m_rowsLayout;
    QList<MessageRow *> m_rows;
    QWidget *m_banner;
    QLabel *m_statusText;
    QPushButton *m_cancelButton;
    QPlainTextEdit *m_composer;
};

} // namespace doveraz
