/*
 * Builds the board, chat and editor panes once and moves them between arrangements. The flags hold
 * the goal, and updateArrangement turns them into visibility, size limits and stretch factors.
 * arrangePanes measures the panes before and after that call, then animates by fixing their sizes
 * at values in between. When the animation ends, updateArrangement runs again to lift the fixed
 * sizes.
 */
#include "Doveraz/Chat/Views/ChatPaneArrangement.h"

#include "Platform/UI/Divider.h"
#include "Platform/UI/ViewAnimation.h"

#include <QEasingCurve>
#include <QFrame>
#include <QHBoxLayout>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>

namespace doveraz {

ChatPaneArrangement::ChatPaneArrangement(QWidget *host, QVBoxLayout *content, const PaneFactory &makeBoard,
                                         const PaneFactory &makeChat, const PaneFactory &makeEditor)
    : QObject(host)
    , m_host(host)
    , m_content(content)
{
    m_board = makeBoard(host);
    m_content->addWidget(m_board);
    m_boardDivider = horizontalDivider(host);
    m_boardDivider->setObjectName(QStringLiteral("boardDivider"));
    m_content->addWidget(m_boardDivider);

    m_lowerRow = new QWidget(host);
    m_lowerRow->setObjectName(QStringLiteral("lowerRow"));
    m_lowerLayout = new QHBoxLayout(m_lowerRow);
    m_lowerLayout->setContentsMargins(0, 0, 0, 0);
    m_lowerLayout->setSpacing(0);
    m_chat = makeChat(m_lowerRow);
    m_lowerLayout->addWidget(m_chat);
    m_rowDivider = verticalDivider(m_lowerRow);
    m_rowDivider->setObjectName(QStringLiteral("paneDivider"));
    m_lowerLayout->addWidget(m_rowDivider);
    m_editor = makeEditor(m_lowerRow);
    m_lowerLayout->addWidget(m_editor);
    m_content->addWidget(m_lowerRow);
    // Takes the height while every pane is hidden.
    m_content->addStretch(0);

    updateArrangement();
}

void ChatPaneArrangement::setShowBoard(bool show)
{
    // Setting a flag to the value it already has still goes through arrangePanes, so panesArranged
    // is emitted for that call too.
    m_showBoard = show;
    arrangePanes();
}

void ChatPaneArrangement::setShowChat(bool show)
{
    m_showChat = show;
    arrangePanes();
}

void ChatPaneArrangement::setShowEditor(bool show)
{
    m_showEditor = show;
    arrangePanes();
}

ChatPaneArrangement::PaneExtents ChatPaneArrangement::paneExtents() const
{
    PaneExtents extents;
    // isHidden() tells a pane's own state even while the window is not on screen, where
    // isVisible() would be false for all of them. A hidden pane counts as 0, so one that appears
    // grows from nothing.
    extents.board = !m_board->isHidden();
    extents.lowerRow = !m_lowerRow->isHidden();
    extents.chat = !m_chat->isHidden();
    extents.editor = !m_editor->isHidden();
    extents.boardHeight = extents.board ? m_board->height() : 0;
    extents.lowerRowHeight = extents.lowerRow ? m_lowerRow->height() : 0;
    extents.chatWidth = extents.chat ? m_chat->width() : 0;
    extents.editorWidth = extents.editor ? m_editor->width() : 0;
    return extents;
}

void ChatPaneArrangement::arrangePanes()
{
    // From where the panes stand now, also halfway through an earlier animation.
    const PaneExtents from = paneExtents();
    if (m_animation) {
        // Disconnected first, so the old animation can neither move the panes again nor run the
        // finished handler, which would clear an m_animation that belongs to a newer change.
        // deleteLater keeps the object alive should this call come from one of its own signals.
        m_animation->disconnect(this);
        m_animation->stop();
        m_animation->deleteLater();
        m_animation = nullptr;
    }
    // Also lifts the sizes fixed by a stopped animation, which would otherwise be measured below
    // as the end state.
    updateArrangement();
    if (!ViewAnimation::enabled() || !m_host->isVisible()) {
        emit panesArranged();
        return;
    }
    // Where they end: the final arrangement laid out at once (nothing is
    // drawn before the start of the animation puts them back).
    m_host->layout()->activate();
    m_lowerLayout->activate();
    const PaneExtents to = paneExtents();
    // Widths move only when the row shows at both ends. Hiding the editor beside the chat is
    // horizontal; hiding the chat when it is alone takes the whole row away, so only heights move.
    const bool vertical = from.board != to.board || from.lowerRow != to.lowerRow;
    const bool horizontal = from.lowerRow && to.lowerRow && (from.chat != to.chat || from.editor != to.editor);
    if (!vertical && !horizontal) {
        emit panesArranged();
        return;
    }

    // Meanwhile every pane shown at either end shows, each of the two on a
    // moving axis held at its share; the final limits come back at the end.
    m_board->setVisible(from.board || to.board);
    m_lowerRow->setVisible(from.lowerRow || to.lowerRow);
    m_chat->setVisible(from.chat || to.chat);
    m_editor->setVisible(from.editor || to.editor);
    // Equal minimum and maximum leave the layout no choice of size on that axis.
    const auto hold = [](QWidget *pane, Qt::Orientation axis, int extent) {
        if (axis == Qt::Vertical) {
            pane->setMinimumHeight(extent);
            pane->setMaximumHeight(extent);
        } else {
            pane->setMinimumWidth(extent);
            pane->setMaximumWidth(extent);
        }
    };
    const auto step = [this, from, to, vertical, horizontal, hold](qreal t) {
        // Rounded to whole points: from 0 to 260, t = 0.25 gives 65 and t = 0.5 gives 130.
        const auto between = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
        if (vertical) {
            hold(m_board, Qt::Vertical, between(from.boardHeight, to.boardHeight));
            hold(m_lowerRow, Qt::Vertical, between(from.lowerRowHeight, to.lowerRowHeight));
        }
        if (horizontal) {
            hold(m_chat, Qt::Horizontal, between(from.chatWidth, to.chatWidth));
            hold(m_editor, Qt::Horizontal, between(from.editorWidth, to.editorWidth));
        }
    };
    // Puts the panes back at their starting sizes before control returns to the event loop, so the
    // end state measured above is never painted.
    step(0);
    m_animation = new QVariantAnimation(this);
    m_animation->setObjectName(QStringLiteral("paneAnimation"));
    m_animation->setDuration(paneAnimationMs);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [step](const QVariant &value) { step(value.toReal()); });
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        // The pointer is cleared before the signals go out, so isAnimating() is already false for
        // whoever handles panesArranged.
        m_animation->deleteLater();
        m_animation = nullptr;
        updateArrangement();
        emit panesArranged();
    });
    m_animation->start();
}

void ChatPaneArrangement::updateArrangement()
{
    // The row holds both chat and editor, so it shows while either does.
    const bool lowerRow = m_showChat || m_showEditor;
    // Shown and hidden, never rebuilt: the board keeps its service and polling.
    m_board->setVisible(m_showBoard);
    m_boardDivider->setVisible(m_showBoard && lowerRow);
    m_lowerRow->setVisible(lowerRow);
    // Above the row the board keeps at least its minimum height and, with stretch 0, leaves spare
    // height to the row. Alone it has no minimum and takes the height itself. The maximum is reset
    // because an animation may have fixed it.
    m_board->setMinimumHeight(lowerRow ? boardMinimumHeight : 0);
    m_board->setMaximumHeight(QWIDGETSIZE_MAX);
    m_lowerRow->setMinimumHeight(0);
    m_lowerRow->setMaximumHeight(QWIDGETSIZE_MAX);
    m_content->setStretchFactor(m_board, lowerRow ? 0 : 1);
    m_content->setStretchFactor(m_lowerRow, 1);

    m_chat->setVisible(m_showChat);
    m_rowDivider->setVisible(m_showChat && m_showEditor);
    m_editor->setVisible(m_showEditor);
    // Beside the editor the chat stays between 300 and 400 wide and the editor takes the rest;
    // without the editor the limits go and the chat fills the row.
    if (m_showEditor) {
        m_chat->setMinimumWidth(chatMinimumWidth);
        m_chat->setMaximumWidth(chatMaximumWidth);
    } else {
        m_chat->setMinimumWidth(0);
        m_chat->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    m_editor->setMinimumWidth(0);
    m_editor->setMaximumWidth(QWIDGETSIZE_MAX);
    m_lowerLayout->setStretchFactor(m_chat, m_showEditor ? 0 : 1);
    m_lowerLayout->setStretchFactor(m_editor, 1);
    // An animated change that runs to its end emits this twice: once before the panes are measured
    // and once after they arrive.
    emit arrangementUpdated();
}

} // namespace doveraz
