#pragma once

#include <QObject>

#include <functional>

class QFrame;
class QHBoxLayout;
class QVBoxLayout;
class QVariantAnimation;
class QWidget;

namespace doveraz {

// The three panes of the chat window: the board on top, and below it a row
// of the chat and the editor, with a divider between neighbours that both
// show. Each pane is shown and hidden by its flag, never rebuilt; a change
// while the window shows moves the panes there in an animation. Lives in the
// window's layout; the window keeps the toolbar that sets the flags.
class ChatPaneArrangement : public QObject
{
    Q_OBJECT

public:
    // Heights and widths of the arrangement, in points.
    static constexpr int boardMinimumHeight = 260;
    static constexpr int chatMinimumWidth = 300;
    static constexpr int chatMaximumWidth = 400;
    // How long a pane takes to appear or disappear.
    static constexpr int paneAnimationMs = 250;

    // Makes one pane as a child of the widget given.
    using PaneFactory = std::function<QWidget *(QWidget *parent)>;

    // Builds the panes into content, a layout of host, in this order: the
    // board, its divider, the row with the chat, the row's divider and the editor.
    ChatPaneArrangement(QWidget *host, QVBoxLayout *content, const PaneFactory &makeBoard, const PaneFactory &makeChat,
                        const PaneFactory &makeEditor);

    bool showBoard() const { return m_showBoard; }
    bool showChat() const { return m_showChat; }
    bool showEditor() const { return m_showEditor; }
    void setShowBoard(bool show);
    void setShowChat(bool show);
    void setShowEditor(bool show);
    // Whether the panes are still moving towards the flags' arrangement.
    bool isAnimating() const { return m_animation != nullptr; }

signals:
    // The flags' arrangement was applied (the final one, or the start of an animation).
    void arrangementUpdated();
    // The panes stand as the flags say: right after a change when nothing
    // animates, else when the animation ends (not when a newer change
    // replaces it).
    void panesArranged();

private:
    // What the panes show now: each one's visibility and its extent along
    // the axis it shares (heights of the board and the row, widths of the
    // chat and the editor).
    struct PaneExtents
    {
        bool board = false, lowerRow = false, chat = false, editor = false;
        int boardHeight = 0, lowerRowHeight = 0, chatWidth = 0, editorWidth = 0;
    };
    PaneExtents paneExtents() const;

    // Moves the panes to the flags' arrangement, animated while shown.
    void arrangePanes();
    void updateArrangement();

    QWidget *m_host;
    bool m_showBoard = true;
    bool m_showChat = true;
    bool m_showEditor = true;

    QVBoxLayout *m_content;
    QWidget *m_board = nullptr;
    QFrame *m_boardDivider = nullptr;
    QWidget *m_lowerRow = nullptr;
    QHBoxLayout *m_lowerLayout = nullptr;
    QWidget *m_chat = nullptr;
    QFrame *m_rowDivider = nullptr;
    QWidget *m_editor = nullptr;

    QVariantAnimation *m_animation = nullptr;
};

} // namespace doveraz
