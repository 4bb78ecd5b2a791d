#pragma once

#include "Doveraz/Chat/Views/MessageBubble.h"
#include "Platform/Persistence/SortDescriptor.h"

#include <QDialog>
#include <QList>
#include <QUuid>

#include <memory>
#include <optional>

class QScrollArea;
class QToolButton;

namespace doveraz {

class LLMConversationMessage;
class ModelContext;
template<class T> class LiveQuery;

// The stored conversation of every project as one transcript, oldest first,
// scrolled to the newest. The list follows a live query of the store: a
// message saved while the sheet is open is appended and scrolled to. Rows are
// built only as they come into view and are never rebuilt unless their
// message changed, so a long history opens at once.
class ConversationHistoryView : public QDialog
{
    Q_OBJECT

public:
    static QList<SortDescriptor> defaultSortOrder();

    explicit ConversationHistoryView(ModelContext &modelContext, QWidget *parent = nullptr);
    ConversationHistoryView(ModelContext &modelContext, QList<SortDescriptor> sortBy, QWidget *parent = nullptr);
    ~ConversationHistoryView() override;

    // The messages listed, in order.
    int rowCount() const;
    QList<MessageBubble::Contents> rows() const;
    // The row's bubble; null while it has not come into view.
    MessageBubble *bubbleAt(int row) const;
    int builtRowCount() const;
    // The id of the message last scrolled to the bottom.
    std::optional<QUuid> scrolledToID() const { return m_scrolledToID; }

    QScrollArea *scrollArea() const { return m_scrollArea; }

    // Scrolls so the newest row sits at the bottom, animated while the sheet
    // shows; a message saved meanwhile is followed to the new bottom.
    void scrollToBottom();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    class Rows;

    void applyResults();
    void scrollToBottom(bool animated);
    // At the newest row, or on the way there.
    bool isAtBottom() const;

    std::unique_ptr<LiveQuery<LLMConversationMessage>> m_query;
    QScrollArea *m_scrollArea;
    Rows *m_rows;
    QToolButton *m_close;
    std::optional<QUuid> m_scrolledToID;
    bool m_followingBottom = false;
};

} // namespace doveraz
