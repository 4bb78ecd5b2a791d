#pragma once

#include "Doveraz/Chat/Views/MessageBubble.h"
#include "Platform/Persistence/FetchDescriptor.h"
#include "Platform/Persistence/SortDescriptor.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QUuid>

#include <memory>
#include <optional>

class QScrollArea;
class QToolButton;

namespace doveraz {

class ModelActor;
class ModelContainer;
class ModelContext;

// The stored conversation of every project as one transcript, oldest first,
// scrolled to the newest. The messages' fields are read on a worker of the
// store, without record objects, when the sheet opens and after every save
// its context makes or takes in: a message saved while the sheet is open is
// appended and scrolled to. Rows are built only as they come into view and
// are never rebuilt unless their message changed, so a long history opens at
// once. The sheet must go before its store.
class ConversationHistoryView : public QDialog
{
    Q_OBJECT

public:
    static QList<SortDescriptor> defaultSortOrder();

    explicit ConversationHistoryView(ModelContext &modelContext, QWidget *parent = nullptr);
    ConversationHistoryView(ModelContext &modelContext, QList<SortDescriptor> sortBy, QWidget *parent = nullptr);
    ~ConversationHistoryView() override;

    // The messages listed, in order: none until the first read has come in.
    int rowCount() const;
    QList<MessageBubble::Contents> rows() const;
    // The row's bubble; null until it has come into view and been built (a
    // screenful is built over a few turns, the nearest rows first).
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
    struct Read;

    // Reads the messages on the worker; a save meanwhile reads again after it.
    void read();
    void applyResults(Read read);
    void scrollToBottom(bool animated);
    // Builds the rows in view that are still unbuilt on a later turn.
    void buildLater();
    void buildPending();
    // Measures the bubble's row again on a later turn (its text was built).
    void remeasureLater(MessageBubble *bubble);
    // At the newest row, or on the way there.
    bool isAtBottom() const;

    FetchDescriptor m_descriptor;
    ModelContainer *m_container;
    std::unique_ptr<ModelActor> m_reader;
    QList<MessageBubble::Contents> m_lastRead;
    bool m_reading = false;
    bool m_readAgain = false;
    bool m_loaded = false;
    QScrollArea *m_scrollArea;
    Rows *m_rows;
    QToolButton *m_close;
    std::optional<QUuid> m_scrolledToID;
    bool m_followingBottom = false;
    bool m_buildPosted = false;
    QList<QPointer<MessageBubble>> m_remeasure;
    bool m_remeasurePosted = false;
    bool m_jumpingToBottom = false;
};

} // namespace doveraz
