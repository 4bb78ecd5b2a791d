/*
 * Drives a real chat window over a project folder on disk and a scripted backend, and checks what
 * a user's clicks, keys and tickets leave behind in the panes, sheets, notices, ticket queue, open
 * document and files. One fixture serves the whole class: it is started once, reset before each
 * test or data row and finished after it. A test scripts the backend or holds the engine first,
 * acts through the widgets, then waits for the outcome. Work ends on the event loop or on other
 * threads, so most results are polled for up to chatPatience, and a plain compare marks what must
 * hold at once.
 */
#include "Chat/Views/ChatWindowFixture.h"
#include "Doveraz/Chat/Views/Bubble.h"
#include "Doveraz/Chat/Views/ChatMessagesPane.h"
#include "Doveraz/Chat/Views/ChatTextEditPane.h"
#include "Doveraz/Chat/Views/MessageRow.h"
#include "Doveraz/Editor/CodeEditorFindPanel.h"
#include "Doveraz/Editor/CodeTextView.h"
#include "Doveraz/Editor/LightweightCodeEditor.h"
#include "Doveraz/Editor/SourceCodeEditorView.h"
#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Tickets/Board/AgileTicketCardView.h"
#include "Doveraz/Tickets/Board/ChatAgileTicketPane.h"
#include "Doveraz/Tickets/Board/TicketSectionView.h"
#include "Doveraz/Tickets/Create/CreateAgileTicketSheet.h"
#include "Doveraz/Tickets/Create/PendingAgileTicketSheet.h"
#include "Doveraz/Workspace/FileChooserSheet.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Notifications/NotificationCenter.h"
#include "Platform/UI/ErrorLogDetailView.h"
#include "Platform/UI/ViewAnimation.h"
#include "support/TestMain.h"
#include "support/routes/TicketRoutes.h"

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <functional>

#include <unistd.h>

using namespace doveraz;
using namespace doveraz::test;
using namespace std::chrono_literals;

namespace {

// The whole reply travels as one delta, followed by the completion event and the end marker. A
// test that needs the reply to arrive in pieces has to build its own stream.
QByteArray replyStream(const QString &reply)
{
    return llmEvent("content", "delta", reply) + llmEvent("complete") + sseEvent("[DONE]");
}

// Opens the context menu of a widget and chooses the action named `trigger`.
void chooseFromContextMenu(QWidget *widget, const QString &trigger)
{
    // The choice is queued before the event goes out. If the widget runs its menu in a nested
    // event loop, sendEvent below does not return until the menu closes, so code after it would
    // come too late. The zero timer fires inside that loop, when the menu is the active popup.
    QTimer::singleShot(0, widget, [trigger] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // Actions are matched by their exact text. A name the menu lacks triggers nothing, and the
        // caller notices when the sheet or change it waits for does not come.
        for (QAction *action : menu->actions()) {
            if (action->text() == trigger)
                action->trigger();
        }
        // Triggering an action from code leaves the menu open; closing it is what lets a nested
        // menu loop end and sendEvent return.
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), widget->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(widget, &event);
}

// Presses a toggle (or its shortcut) and waits until the panes stand as the flags say.
void pressAndWaitForPanes(ChatView *view, const std::function<void()> &press)
{
    // The spy has to exist before the press. With animations off the signal may come while press()
    // is still running, and a spy made later would miss it.
    QSignalSpy arranged(view, &ChatView::panesArranged);
    press();
    // Signals already caught are looked at first, because wait() returns true just for an emission
    // that comes after it is called. A failed check returns from this helper alone: the failure is
    // recorded, but the calling test runs on.
    QVERIFY(!arranged.isEmpty() || arranged.wait(chatPatience));
    QVERIFY(!view->isAnimatingPanes());
}

// The arrangement of the flags: what shows, the dividers, the board's height
// and the chat's width limits, and the space each pane takes.
void verifyArrangement(ChatView *view, bool tickets, bool chat, bool editor)
{
    // Expected values are derived from the three flags. Chat and editor share the lower row, so
    // the row shows when either does, and a divider shows when there is something on both sides of
    // it. With the board and the editor but no chat, the board divider is visible and the pane
    // divider is not.
    QWidget *board = view->ticketPane();
    QWidget *chatPane = view->chatPane();
    QWidget *editorPane = view->editorPane();
    QWidget *row = child<QWidget>(view, QStringLiteral("lowerRow"));
    const bool lowerRow = chat || editor;
    QCOMPARE(board->isVisible(), tickets);
    QCOMPARE(child<QFrame>(view, QStringLiteral("boardDivider"))->isVisible(), tickets && lowerRow);
    QCOMPARE(row->isVisible(), lowerRow);
    QCOMPARE(chatPane->isVisible(), chat);
    QCOMPARE(child<QFrame>(view, QStringLiteral("paneDivider"))->isVisible(), chat && editor);
    QCOMPARE(editorPane->isVisible(), editor);
    // Size limits hold while a pane shares its space and are lifted when it stands alone: a
    // minimum of 0 and Qt's QWIDGETSIZE_MAX, which means no maximum. A smaller maximum left on a
    // pane would keep it from filling the room the others gave up.
    QCOMPARE(board->minimumHeight(), lowerRow ? ChatView::boardMinimumHeight : 0);
    QCOMPARE(board->maximumHeight(), QWIDGETSIZE_MAX);
    QCOMPARE(row->maximumHeight(), QWIDGETSIZE_MAX);
    QCOMPARE(chatPane->minimumWidth(), editor ? ChatView::chatMinimumWidth : 0);
    QCOMPARE(chatPane->maximumWidth(), editor ? ChatView::chatMaximumWidth : QWIDGETSIZE_MAX);
    QCOMPARE(editorPane->maximumWidth(), QWIDGETSIZE_MAX);

    // Everything below the toolbar is there for the panes. The heights are polled, as the layout
    // may settle after the panes are reported arranged, and two pixels of slack are allowed.
    const int contentHeight = view->height() - child<QWidget>(view, QStringLiteral("chatToolbar"))->height();
    if (tickets && lowerRow)
        QTRY_VERIFY(board->height() >= ChatView::boardMinimumHeight);
    if (tickets && !lowerRow)
        QTRY_VERIFY2(board->height() >= contentHeight - 2, qPrintable(QString::number(board->height())));
    if (!tickets && lowerRow)
        QTRY_VERIFY2(row->height() >= contentHeight - 2, qPrintable(QString::number(row->height())));
    if (chat && editor) {
        // With both panes shown the chat has to stay within its limits and the editor has to take
        // the larger share of the row.
        QTRY_VERIFY(chatPane->width() >= ChatView::chatMinimumWidth && chatPane->width() <= ChatView::chatMaximumWidth);
        QVERIFY(editorPane->width() > chatPane->width());
    }
    if (chat && !editor)
        QTRY_COMPARE(chatPane->width(), row->width());
    if (editor && !chat)
        QTRY_COMPARE(editorPane->width(), row->width());
}

// Where a text field's caret stands, its first shown line and its text,
// whichever kind of field it is.
struct Caret
{
    int line = 0;
    // Counted from the start of the line, not of the document, so the same number fits one-line
    // fields, plain text fields and the code editor.
    int index = 0;
    // Stays 0 for a QLineEdit, as line does. Callers compare two readings of the same field, so
    // the constant does no harm.
    int firstLine = 0;
    QString text;
};

// Tries the known kinds of field in turn. A widget of another kind gives a Caret of zeros with an
// empty text, so callers check a known index after placing the caret.
Caret caretOf(QWidget *field)
{
    Caret caret;
    if (auto *line = qobject_cast<QLineEdit *>(field)) {
        caret.index = line->cursorPosition();
        caret.text = line->text();
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(field)) {
        caret.line = plain->textCursor().blockNumber();
        caret.index = plain->textCursor().positionInBlock();
        // The vertical scroll bar of a QPlainTextEdit counts lines, not pixels, so its value can
        // stand for the first shown line.
        caret.firstLine = plain->verticalScrollBar()->value();
        caret.text = plain->toPlainText();
    } else if (auto *code = qobject_cast<CodeTextView *>(field)) {
        code->getCursorPosition(&caret.line, &caret.index);
        caret.firstLine = code->firstVisibleLine();
        caret.text = code->text();
    }
    return caret;
}

// Counterpart of caretOf, taking the same line and index. A QLineEdit has one line, so the line is
// ignored there; a widget of an unknown kind is left alone.
void placeCaret(QWidget *field, int line, int index)
{
    if (auto *edit = qobject_cast<QLineEdit *>(field)) {
        edit->setCursorPosition(index);
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(field)) {
        QTextCursor cursor(plain->document()->findBlockByNumber(line));
        cursor.setPosition(cursor.position() + index);
        plain->setTextCursor(cursor);
    } else if (auto *code = qobject_cast<CodeTextView *>(field)) {
        code->setCursorPosition(line, index);
    }
}

// Types the text into the composer and sends it.
void send(ChatView *view, const QString &text)
{
    // Goes through key presses, so the composer's own key handling is part of what is tested. It
    // returns without waiting for anything the message sets off; callers wait for the sheet or
    // notice they expect.
    auto *composer = child<QPlainTextEdit>(view, QStringLiteral("messageComposer"));
    composer->setFocus();
    QTest::keyClicks(composer, text);
    QTest::keyClick(composer, Qt::Key_Return);
}

// Takes a QVariant and not a QUuid, so that a test can also post a payload of the wrong type. The
// ticket is expected under the key "object".
void postAutoEnqueued(const QVariant &object)
{
    NotificationCenter::defaultCenter().post(AgileTicketService::didAutoEnqueueTicket, {{QStringLiteral("object"), object}});
}

} // namespace

// The chat window over a real open project: its lookups, the auto-enqueue
// notice, the pane arrangement and toggles, the sheets and the document.
class tst_ChatWindow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase once before the first test, then init and cleanup around each
    // test function and each of its data rows. cleanup runs after a failed test too, so a failure
    // does not hand its window on to the next one.
    void initTestCase() { f.start(); }
    void init() { f.reset(); }
    void cleanup() { f.finish(); }

    void windowHoldsItsPanes();
    void currentProject_data();
    void currentProject();
    void autoEnqueue_data();
    void autoEnqueue();
    void paneToggles_data();
    void paneToggles();
    void pressDuringTheAnimation_data();
    void pressDuringTheAnimation();
    void hiddenPanesComeBackAndTextFieldsKeepWordMoves();
    void ctrlUpInTheEditorScrollsItsText();
    void paneKeysInATextFieldAreTheFieldsOwn_data();
    void paneKeysInATextFieldAreTheFieldsOwn();
    void escapeInTheFindPanelLeavesTheTicketRunning();
    void threeAcceptedSuggestionsReachTheQueueInOrder();
    void draftFromBubble_data();
    void draftFromBubble();
    void cancelledChooserStartsNoTurn();
    void diffRowOfAnotherFileNeverWritesIntoTheOpenOne();
    void outsideMainFileIsRefusedAndBackInTheBacklog();
    void typingKeepsTheEditorANewVersionReloadsIt();
    void fileThatCannotBeShownLeavesNoEditablePage_data();
    void fileThatCannotBeShownLeavesNoEditablePage();
    void ticketEditReachesOnlyTheDocumentOfItsFile();
    void tabStopsAreSeenAndShowTheirFocus_data();
    void tabStopsAreSeenAndShowTheirFocus();
    void cancelledTicketIsNoFailure_data();
    void cancelledTicketIsNoFailure();
    void closingAWindowMidTicketReturnsItsTickets();

private:
    // Shared by all tests, so a test that needs other conditions changes them through the fixture
    // itself: one restarts it with another delay, another swaps its project folder.
    ChatWindowFixture f;
};

void tst_ChatWindow::windowHoldsItsPanes()
{
    ChatView *view = f.show();
    QCOMPARE(view->windowTitle(), QStringLiteral("Zuvaver Ezivud"));
    QVERIFY(view->findChild<LightweightCodeEditor *>());
    QVERIFY(view->findChild<ChatMessagesPane *>());
    QVERIFY(view->findChild<ChatAgileTicketPane *>());
    QCOMPARE(view->layoutMode(), ChatViewLayoutMode::ticketsTop);
    QVERIFY(view->currentProject());
    // Compares pointers: the context handed to the engine has to carry the very object the window
    // shows, not another record of the same project.
    QCOMPARE(view->makeViewModelContext().project.data(), view->currentProject());
    // The composer's model setting is the one the engine is sent.
    UserDefaults::standard().setValue(ChatView::selectedModelKey, QStringLiteral("gpt-test-model"));
    // The setting was changed after the window was shown, so this passes when the context reads
    // the setting as it is made, not a value kept from the window's start.
    QCOMPARE(view->makeViewModelContext().selectedModelID, QStringLiteral("gpt-test-model"));
    maybeSaveScreenshot(f.window.get(), QStringLiteral("chat-window.png"));
}

void tst_ChatWindow::currentProject_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("root");     // empty: no root
    QTest::addColumn<int>("expected");     // index into stored, -1: none
    const QStringList two{"file:///work/a/", "file:///work/b/"};
    // With no root the first stored project is taken, while a root without an exact record gives
    // none: there is no falling back to the first project once a root is known.
    QTest::newRow("no root: the first stored") << two << QString() << 0;
    QTest::newRow("no root, empty store") << QStringList() << QString() << -1;
    QTest::newRow("exact match") << two << "/work/b/" << 1;
    QTest::newRow("trailing slash differs") << QStringList{"file:///work/b"} << "/work/b/" << -1;
    QTest::newRow("no record of the root") << two << "/work/c/" << -1;
    QTest::newRow("root in an empty store") << QStringList() << "/work/a/" << -1;
}

void tst_ChatWindow::currentProject()
{
    QFETCH(QStringList, stored);
    QFETCH(QString, root);
    QFETCH(int, expected);

    QTemporaryDir dir;
    // A store of its own in a temporary folder, so the project opened by the fixture cannot turn
    // up in the lookup.
    auto container = makeDoverazModelContainer(dir.filePath(QStringLiteral("lookup.sqlite")));
    ModelContext &context = container->mainContext();
    QList<Project *> projects;
    for (const QString &url : stored) {
        auto *project = new Project(QUuid::createUuid(), url, url);
        context.insert(project);
        projects.append(project);
    }
    // The lookup runs once the records are saved, so its result does not hang on whether unsaved
    // inserts are seen.
    test::waitFor(context.saveWhenStoreIsFree());
    const std::optional<QUrl> rootURL = root.isEmpty() ? std::nullopt : std::optional<QUrl>(QUrl::fromLocalFile(root));
    // Tests the index before using it, because -1 stands for no project and at(-1) would be out of
    // range.
    QCOMPARE(ChatView::currentProject(context, rootURL), expected < 0 ? nullptr : projects.at(expected));
}

void tst_ChatWindow::autoEnqueue_data()
{
    // before: "queued" puts the ticket in the queue first (as a drag does),
    // "active" makes it the ticket being worked on.
    QTest::addColumn<QString>("object");
    QTest::addColumn<bool>("otherProject");
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("posts");
    // Stands for two expectations at once: the number of "Moved" notices and the number of entries
    // in the queue after the posts.
    QTest::addColumn<int>("notices");
    QTest::newRow("its id") << "id" << false << "" << 1 << 1;
    QTest::newRow("non-UUID object") << "text" << false << "" << 1 << 0;
    QTest::newRow("unknown id") << "unknown" << false << "" << 1 << 0;
    // A ticket that is already queued or active still gets its one notice, but no second queue
    // entry. A repeated post, as in the last row, adds neither.
    QTest::newRow("already queued") << "id" << false << "queued" << 1 << 1;
    QTest::newRow("active") << "id" << false << "active" << 1 << 1;
    QTest::newRow("another project's ticket") << "id" << true << "" << 1 << 0;
    QTest::newRow("posted twice") << "id" << false << "" << 2 << 1;
}

void tst_ChatWindow::autoEnqueue()
{
    QFETCH(QString, object);
    QFETCH(bool, otherProject);
    QFETCH(QString, before);
    QFETCH(int, posts);
    QFETCH(int, notices);

    ChatView *view = f.show();
    Project *parent = f.project();
    QVERIFY(parent);
    // The other project is saved before a ticket is added to it. The ticket itself is a valid one
    // with a known id; what has to keep it out of this window's queue is the project it belongs
    // to.
    if (otherProject) {
        parent = new Project(QUuid::createUuid(), QStringLiteral("Other"), QStringLiteral("file:///elsewhere/other/"));
        f.context().insert(parent);
        f.saveNow();
    }
    AgileTicket *ticket = f.addTicket(QStringLiteral("Sort the fruit"), parent, f.folder->file(QStringLiteral("alpha.txt")));
    // Either hold is set before anything is enqueued, or the ticket could move on before the
    // notice is posted. For "active" the test also waits until the engine has taken the ticket up;
    // otherwise the row would test a queued ticket again.
    if (before == QLatin1String("active")) {
        f.holdEdits();
        f.engine().enqueueTicket(ticket, view->makeViewModelContext());
        QTRY_COMPARE_WITH_TIMEOUT(f.engine().activeTicketID(), std::optional<QUuid>(ticket->id()), chatPatience);
    } else {
        f.holdEngine();
        if (before == QLatin1String("queued"))
            f.engine().enqueueTicket(ticket, view->makeViewModelContext());
    }

    // Three payloads: the ticket's id as a QUuid, the same id as text, and a fresh QUuid that
    // belongs to no ticket. The text names the right ticket and is still expected to be ignored,
    // since the type counts.
    QVariant payload;
    if (object == QLatin1String("id"))
        payload = QVariant::fromValue(ticket->id());
    else if (object == QLatin1String("text"))
        payload = uuidText(ticket->id());
    else
        payload = QVariant::fromValue(QUuid::createUuid());
    for (int i = 0; i < posts; ++i)
        postAutoEnqueued(payload);

    const QString moved = QStringLiteral("Moved 'Sort the fruit' to Work Queue.");
    // Compared right after the post with no waiting, so the notice has to be handled while post()
    // runs.
    QCOMPARE(f.notices(moved).size(), notices);
    QCOMPARE(f.queueEntries(), notices);
}

void tst_ChatWindow::paneToggles_data()
{
    QTest::addColumn<bool>("tickets");
    QTest::addColumn<bool>("chat");
    QTest::addColumn<bool>("editor");
    // Covers all eight combinations, one bit per pane: 4 for the board, 2 for the chat and 1 for
    // the editor. Mask 5, for example, is the board and the editor without the chat.
    for (int mask = 0; mask < 8; ++mask) {
        const bool tickets = mask & 4, chat = mask & 2, editor = mask & 1;
        QTest::addRow("tickets %d chat %d editor %d", int(tickets), int(chat), int(editor)) << tickets << chat << editor;
    }
}

void tst_ChatWindow::paneToggles()
{
    QFETCH(bool, tickets);
    QFETCH(bool, chat);
    QFETCH(bool, editor);

    ChatView *view = f.show();
    // A QPointer turns null when its object is deleted. If hiding a pane destroyed the service and
    // a new one took its place, the comparison at the end would fail even if the new one had the
    // same address.
    QPointer<QObject> service = view->ticketPane()->board()->service();
    const struct
    {
        const char *name;
        bool shown;
        QString pane;
        QString key;
    } toggles[] = {{"ticketsToggle", tickets, "Tickets", "↑"}, {"chatToggle", chat, "Chat", "←"},
                   {"editorToggle", editor, "Editor", "→"}};
    // All panes start shown, so just those the row wants hidden are pressed, one after the other
    // and each to its end.
    for (const auto &toggle : toggles) {
        auto *button = child<QAbstractButton>(view, QLatin1String(toggle.name));
        QCOMPARE(button->toolTip(), QStringLiteral("Hide %1 (Ctrl+%2)").arg(toggle.pane, toggle.key));
        if (!toggle.shown)
            pressAndWaitForPanes(view, [button] { QTest::mouseClick(button, Qt::LeftButton); });
        // The tooltip names what the next press will do, not the present state. Hiding the board
        // turns "Hide Tickets (Ctrl+↑)" into "Show Tickets (Ctrl+↑)", while the button goes from
        // checked to unchecked.
        QCOMPARE(button->toolTip(), QStringLiteral("%1 %2 (Ctrl+%3)")
                                        .arg(toggle.shown ? "Hide" : "Show", toggle.pane, toggle.key));
        QCOMPARE(button->isChecked(), toggle.shown);
    }
    verifyArrangement(view, tickets, chat, editor);
    // The panes are the same widgets: hidden, never rebuilt.
    QCOMPARE(view->ticketPane()->board()->service(), service.data());
    maybeSaveScreenshot(f.window.get(), QStringLiteral("chat-window-panes-%1%2%3.png").arg(int(tickets)).arg(int(chat)).arg(int(editor)));
}

void tst_ChatWindow::pressDuringTheAnimation_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("tickets");
    QTest::addColumn<bool>("chat");
    QTest::addColumn<bool>("editor");
    QTest::newRow("board hidden, shown again") << "ticketsToggle" << "ticketsToggle" << true << true << true;
    QTest::newRow("chat hidden, shown again") << "chatToggle" << "chatToggle" << true << true << true;
    QTest::newRow("editor hidden, shown again") << "editorToggle" << "editorToggle" << true << true << true;
    // The second press hits another pane while the first is still on its way out, so both changes
    // have to survive: with editor and chat pressed, the board is left alone.
    QTest::newRow("editor hidden, then the chat") << "editorToggle" << "chatToggle" << true << false << false;
    QTest::newRow("board hidden, then the editor") << "ticketsToggle" << "editorToggle" << false << true << false;
    QTest::newRow("chat hidden, then the board") << "chatToggle" << "ticketsToggle" << false << false << true;
}

void tst_ChatWindow::pressDuringTheAnimation()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, tickets);
    QFETCH(bool, chat);
    QFETCH(bool, editor);
    // The switch is static and so outlives this test. The guard turns animations off again on
    // every way out, including the early return of a failed check, as the other tests do not
    // expect panes to be on the move.
    ViewAnimation::setEnabled(true);
    const auto off = qScopeGuard([] { ViewAnimation::setEnabled(false); });
    ChatView *view = f.show();
    // The cast gives the branches of the conditional a common type, since the panes are of
    // different widget classes.
    QWidget *pane = first == QLatin1String("ticketsToggle") ? view->ticketPane()
                  : first == QLatin1String("chatToggle")    ? static_cast<QWidget *>(view->chatPane())
                                                            : view->editorPane();
    // Spans both presses, while pressAndWaitForPanes makes a spy of its own that starts at the
    // second. The helper therefore waits for the newer animation, and this count shows that the
    // interrupted one did not report an end as well.
    QSignalSpy arranged(view, &ChatView::panesArranged);
    QTest::mouseClick(child<QAbstractButton>(view, first), Qt::LeftButton);
    // The pane leaves animated: still shown while the animation runs.
    QVERIFY(view->isAnimatingPanes());
    QVERIFY(pane->isVisible());
    QVERIFY(arranged.isEmpty());
    pressAndWaitForPanes(view, [&] { QTest::mouseClick(child<QAbstractButton>(view, second), Qt::LeftButton); });
    // Only the newer animation's end counts.
    QCOMPARE(arranged.size(), 1);
    QCOMPARE(view->showTicketPane(), tickets);
    QCOMPARE(view->showChatPane(), chat);
    QCOMPARE(view->showEditorPane(), editor);
    verifyArrangement(view, tickets, chat, editor);
}

void tst_ChatWindow::hiddenPanesComeBackAndTextFieldsKeepWordMoves()
{
    ChatView *view = f.show();
    view->setFocus();
    // Hides the panes one by one until nothing but the toolbar is left, the state from which the
    // keys must still bring a pane back.
    for (const char *name : {"ticketsToggle", "chatToggle", "editorToggle"})
        pressAndWaitForPanes(view, [&] { QTest::mouseClick(child<QAbstractButton>(view, QLatin1String(name)), Qt::LeftButton); });
    QVERIFY(!view->ticketPane()->isVisible() && !view->chatPane()->isVisible() && !view->editorPane()->isVisible());

    // The keys act on the panes here because the focus is on the chat view and not in a text
    // field.
    pressAndWaitForPanes(view, [&] { QTest::keyClick(f.window.get(), Qt::Key_Up, Qt::ControlModifier); });
    QVERIFY(view->showTicketPane());
    QVERIFY(view->ticketPane()->isVisible());
    verifyArrangement(view, true, false, false);
    pressAndWaitForPanes(view, [&] { QTest::keyClick(f.window.get(), Qt::Key_Left, Qt::ControlModifier); });
    QVERIFY(view->chatPane()->isVisible());

    // In the composer Ctrl+Left is a word move; the chat stays.
    auto *composer = child<QPlainTextEdit>(view, QStringLiteral("messageComposer"));
    composer->setFocus();
    QTest::keyClicks(composer, QStringLiteral("sort the fruit"));
    // "sort the fruit" has 14 characters, so the caret is at the end. The word move goes back to
    // the start of "fruit": "sort " takes 5 characters and "the " 4, which makes 9.
    QCOMPARE(composer->textCursor().position(), 14);
    QTest::keyClick(composer, Qt::Key_Left, Qt::ControlModifier);
    QVERIFY(view->showChatPane());
    QCOMPARE(composer->textCursor().position(), 9);
    QTest::keyClick(composer, Qt::Key_Right, Qt::ControlModifier);
    // The editor pane has been hidden since the start of the test, so a Ctrl+Right taken for the
    // pane key would have shown it.
    QVERIFY(!view->showEditorPane());
}

void tst_ChatWindow::ctrlUpInTheEditorScrollsItsText()
{
    ChatView *view = f.show();
    QString lines;
    for (int i = 0; i < 200; ++i)
        lines += QStringLiteral("let line%1 = %1\n").arg(i);
    f.folder->repo.writeFile(QStringLiteral("long.swift"), lines.toUtf8());
    f.controller().setSelection(f.folder->file(QStringLiteral("long.swift")));
    CodeTextView *text = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((text = view->findChild<CodeTextView *>(QStringLiteral("sourceCodeEditor"))) && text->text() == lines,
                             chatPatience);
    // Starts away from the top, so that there is a line to scroll up to: one step is expected to
    // lead from 50 to 49.
    text->setFirstVisibleLine(50);
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    text->setFocus();
    QTRY_VERIFY(text->hasFocus());

    // In the editor Ctrl+Up scrolls a line, as Ctrl+Left/Right move by words there.
    QTest::keyClick(text, Qt::Key_Up, Qt::ControlModifier);
    // Both outcomes are checked: the text moved and the board stayed. Either alone would also pass
    // if the key had been swallowed or had acted twice.
    QCOMPARE(text->firstVisibleLine(), 49);
    QVERIFY(view->showTicketPane());
    QVERIFY(!view->isAnimatingPanes());
    // Outside a text field it hides the board.
    view->setFocus();
    pressAndWaitForPanes(view, [&] { QTest::keyClick(f.window.get(), Qt::Key_Up, Qt::ControlModifier); });
    QVERIFY(!view->showTicketPane());
}

void tst_ChatWindow::paneKeysInATextFieldAreTheFieldsOwn_data()
{
    // Names one of the fields that the test knows how to bring up. A name it does not know falls
    // through to the code editor there, so a new field needs a branch of its own.
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("key");
    // What the key does there: a word move, a line scroll, a line transpose,
    // the board's new ticket, or nothing.
    QTest::addColumn<QString>("effect");
    struct Row
    {
        const char *field;
        const char *up;
        const char *t;
    };
    // Outside the code editor Ctrl+Up moves nothing; the sheets are windows
    // of their own, where the chat window's keys do nothing.
    const Row rows[] = {
        {"composer", "nothing", "new ticket"},        {"find field", "nothing", "new ticket"},
        {"ticket title", "nothing", "nothing"},       {"ticket summary", "nothing", "nothing"},
        {"chooser filter", "nothing", "nothing"},     {"code editor", "line scroll", "transpose"},
    };
    // Six fields by four keys give 24 rows. Ctrl+Left and Ctrl+Right are word moves in every
    // field, so the table above spells out just the two keys whose effect differs from field to
    // field.
    for (const Row &row : rows) {
        QTest::addRow("%s, Ctrl+Up", row.field) << row.field << int(Qt::Key_Up) << row.up;
        QTest::addRow("%s, Ctrl+Left", row.field) << row.field << int(Qt::Key_Left) << "word left";
        QTest::addRow("%s, Ctrl+Right", row.field) << row.field << int(Qt::Key_Right) << "word right";
        QTest::addRow("%s, Ctrl+T", row.field) << row.field << int(Qt::Key_T) << row.t;
    }
}

// The pane keys and Ctrl+T typed into each text field of the chat window:
// the field does its own move and the panes stay as they were.
void tst_ChatWindow::paneKeysInATextFieldAreTheFieldsOwn()
{
    QFETCH(QString, field);
    QFETCH(int, key);
    QFETCH(QString, effect);
    ChatView *view = f.show();
    QString lines;
    for (int i = 0; i < 80; ++i)
        lines += i == 40 ? QStringLiteral("sort the fruit\n") : QStringLiteral("let line%1 = %1\n").arg(i);
    f.folder->repo.writeFile(QStringLiteral("long.swift"), lines.toUtf8());
    f.controller().setSelection(f.folder->file(QStringLiteral("long.swift")));
    CodeTextView *code = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((code = view->findChild<CodeTextView *>(QStringLiteral("sourceCodeEditor"))) && code->text() == lines,
                             chatPatience);
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));

    // Every field is given this same line, so one caret index and one pair of expected word
    // borders serve them all.
    const QString line = QStringLiteral("sort the fruit");
    QWidget *target = nullptr;
    // Remains 0 for the one-line fields. The others set it to the line on which they hold the
    // shared words.
    int caretLine = 0;
    if (field == QLatin1String("composer")) {
        auto *composer = child<QPlainTextEdit>(view, QStringLiteral("messageComposer"));
        composer->setPlainText(QStringLiteral("pick the apples\n") + line + QStringLiteral("\nwash the pears"));
        target = composer;
        caretLine = 1;
    } else if (field == QLatin1String("find field")) {
        // The find field has no life of its own: it is opened from the code editor, which must
        // have the focus for Ctrl+F to reach it.
        code->setFocus();
        QTRY_VERIFY(code->hasFocus());
        QTest::keyClick(code, Qt::Key_F, Qt::ControlModifier);
        auto *find = child<QLineEdit>(view, QStringLiteral("findTextField"));
        QVERIFY(find && find->hasFocus());
        find->setText(line);
        target = find;
    } else if (field == QLatin1String("ticket title") || field == QLatin1String("ticket summary")) {
        // The focus leaves the code editor first. There Ctrl+T swaps lines, and no ticket sheet
        // would open.
        view->setFocus();
        QTest::keyClick(view, Qt::Key_T, Qt::ControlModifier);
        CreateAgileTicketSheet *sheet = nullptr;
        QTRY_VERIFY((sheet = openSheet<CreateAgileTicketSheet>(f.window.get())));
        if (field == QLatin1String("ticket title")) {
            auto *title = child<QLineEdit>(sheet, QStringLiteral("ticketTitleField"));
            title->setText(line);
            target = title;
        } else {
            auto *summary = child<QPlainTextEdit>(sheet, QStringLiteral("ticketSummaryField"));
            summary->setPlainText(QStringLiteral("pick the apples\n") + line);
            target = summary;
            caretLine = 1;
        }
    } else if (field == QLatin1String("chooser filter")) {
        // This message leaves the window in need of a file, and the chooser is what it opens to
        // ask for one.
        send(view, QStringLiteral("apples oranges"));
        FileChooserSheet *chooser = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((chooser = openSheet<FileChooserSheet>(f.window.get())), chatPatience);
        auto *filter = child<QLineEdit>(chooser, QStringLiteral("fileChooserFilter"));
        filter->setText(line);
        target = filter;
    } else {
        code->setFirstVisibleLine(30);
        target = code;
        caretLine = 40;
    }
    QVERIFY(target);
    // The sheets are windows of their own, and a widget has no keyboard focus until its window is
    // active. It is therefore the target's window that is activated here, not the chat window
    // again.
    target->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(target->window()));
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());
    placeCaret(target, caretLine, 7); // "sort th|e fruit"
    const Caret before = caretOf(target);
    // Makes sure the caret really landed where it was put. The words start at 0, 5 and 9, so from
    // index 7 a move to the left must give 5 and one to the right 9.
    QCOMPARE(before.index, 7);
    const bool sheetBefore = openSheet<CreateAgileTicketSheet>(f.window.get()) != nullptr;

    QTest::keyClick(target, Qt::Key(key), Qt::ControlModifier);

    // The panes stay, with no animation started.
    QVERIFY(view->showTicketPane() && view->showChatPane() && view->showEditorPane());
    QVERIFY(!view->isAnimatingPanes());
    const Caret after = caretOf(target);
    // Starts as a copy of the state before the key and changes one value for the effect named. For
    // "nothing" and "new ticket" no branch applies, so the caret, the scrolling and the text all
    // have to be as they were.
    Caret expected = before;
    if (effect == QLatin1String("word left"))
        expected.index = 5;
    else if (effect == QLatin1String("word right"))
        expected.index = 9;
    else if (effect == QLatin1String("line scroll"))
        expected.firstLine = before.firstLine - 1;
    if (effect == QLatin1String("transpose")) {
        QStringList swapped = before.text.split(u'\n');
        swapped.swapItemsAt(caretLine - 1, caretLine);
        QCOMPARE(after.text, swapped.join(u'\n'));
    } else {
        QCOMPARE(after.line, expected.line);
        QCOMPARE(after.index, expected.index);
        QCOMPARE(after.firstLine, expected.firstLine);
        QCOMPARE(after.text, before.text);
    }
    const bool sheetAfter = openSheet<CreateAgileTicketSheet>(f.window.get()) != nullptr;
    // In the ticket fields the sheet was open before the key and has to stay open. In the composer
    // and the find field Ctrl+T takes it from closed to open, and the other keys leave it closed.
    QCOMPARE(sheetAfter, sheetBefore || effect == QLatin1String("new ticket"));
}

void tst_ChatWindow::escapeInTheFindPanelLeavesTheTicketRunning()
{
    ChatView *view = f.show();
    const QUrl alpha = f.folder->file(QStringLiteral("alpha.txt"));
    f.controller().setSelection(alpha);
    CodeTextView *text = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((text = view->findChild<CodeTextView *>(QStringLiteral("sourceCodeEditor"))), chatPatience);
    // A ticket at work: the banner shows, its Cancel answering Escape.
    f.holdEdits();
    AgileTicket *ticket = f.addTicket(QStringLiteral("Sort the fruit"), f.project(), alpha);
    f.engine().enqueueTicket(ticket, view->makeViewModelContext());
    // Escape can cancel something only once the ticket is being worked on, so the rest of the test
    // waits for that and for the Cancel button to show.
    QTRY_COMPARE_WITH_TIMEOUT(f.engine().activeTicketID(), std::optional<QUuid>(ticket->id()), chatPatience);
    auto *cancel = child<QPushButton>(view, QStringLiteral("aiCancelButton"));
    QTRY_VERIFY(cancel->isVisible());

    // The find panel, opened from the editor and typed into.
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    text->setFocus();
    QTRY_VERIFY(text->hasFocus());
    QTest::keyClick(text, Qt::Key_F, Qt::ControlModifier);
    auto *panel = child<CodeEditorFindPanel>(view, QStringLiteral("findPanel"));
    auto *field = child<QLineEdit>(panel, QStringLiteral("findTextField"));
    QVERIFY(panel->isVisible());
    QVERIFY(field->hasFocus());
    QTest::keyClicks(field, QStringLiteral("orchard"));

    // Escape there closes the panel; the ticket keeps running and the focus
    // goes back to the text, not to Cancel.
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(!panel->isVisible());
    QVERIFY(text->hasFocus());
    QVERIFY(!cancel->hasFocus());
    // Checked directly after the key was handled. Line by line these rule out the ways Escape
    // could go wrong here: panel left open, focus lost or moved to Cancel, ticket stopped.
    QVERIFY(f.engine().isProcessingAI());
    QCOMPARE(f.engine().activeTicketID(), std::optional<QUuid>(ticket->id()));

    // Outside the panel (and the text, where Escape is the editor's own) it
    // is the banner's Cancel again.
    view->setFocus();
    // Shows that the shortcut was still alive all the time; without this step the test would also
    // pass if Escape had no effect on tickets at all.
    QTest::keyClick(view, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!f.engine().isProcessingAI(), chatPatience);
}

void tst_ChatWindow::threeAcceptedSuggestionsReachTheQueueInOrder()
{
    // Set before the window is built, so that the window finds the setting in place from its
    // start.
    UserDefaults::standard().setValue(ChatView::autoFileSelectionEnabledKey, true);
    ChatView *view = f.show();
    // The suggestions come as a fenced JSON block within ordinary reply text. Their main files are
    // two that exist in the project folder, and the first and the third ticket share one.
    const QString reply = QStringLiteral(
        "```json\n{\"reply\":\"Three tickets\",\"suggestedTickets\":["
        "{\"title\":\"First\",\"summary\":\"One\",\"priority\":\"high\",\"mainFile\":\"alpha.txt\"},"
        "{\"title\":\"Second\",\"summary\":\"Two\",\"priority\":\"low\",\"mainFile\":\"beta.txt\"},"
        "{\"title\":\"Third\",\"summary\":\"Three\",\"priority\":\"low\",\"mainFile\":\"alpha.txt\"}]}\n```");
    // Queued before the message is sent, so that the request finds its answer waiting.
    f.backend().enqueueReply(QStringLiteral("POST"), chatStreamRoute, BackendReply::stream({{replyStream(reply), 0ms}}));
    // The first ticket stays at work, so the others wait in the queue.
    f.holdEdits();

    send(view, QStringLiteral("Plan the fruit work"));

    PendingAgileTicketSheet *sheet = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((sheet = openSheet<PendingAgileTicketSheet>(f.window.get())), chatPatience);
    QVERIFY(sheet->isModal() || sheet->windowModality() == Qt::WindowModal);
    maybeSaveScreenshot(sheet, QStringLiteral("pending-tickets-sheet.png"));
    auto *create = child<QPushButton>(sheet, QStringLiteral("createButton"));
    QCOMPARE(create->text(), QStringLiteral("Create 3 Tickets"));
    QTest::mouseClick(create, Qt::LeftButton);

    // The list is compared as a whole and in order, so a ticket that is missing, created twice or
    // out of turn fails here.
    QTRY_COMPARE_WITH_TIMEOUT(f.notices(QStringLiteral("Created ticket '")),
                              (QStringList{"Created ticket 'First' from suggestion.",
                                           "Created ticket 'Second' from suggestion.",
                                           "Created ticket 'Third' from suggestion."}),
                              chatPatience);
    // Not polled: by the time the last ticket is reported as created, all three must have been
    // moved as well.
    QCOMPARE(f.notices(QStringLiteral("Moved '")),
             (QStringList{"Moved 'First' to Work Queue.", "Moved 'Second' to Work Queue.", "Moved 'Third' to Work Queue."}));
    // The ticket at work is counted along with the two that wait behind it.
    QCOMPARE(f.queueEntries(), 3);
    QCOMPARE(f.engine().lastCreatedTicket()->title(), QStringLiteral("Third"));
    QTRY_VERIFY(!openSheet<PendingAgileTicketSheet>(f.window.get()));
    QVERIFY(!f.engine().showingPendingTicketsSheet());
}

void tst_ChatWindow::draftFromBubble_data()
{
    QTest::addColumn<bool>("create");
    QTest::newRow("created") << true;
    QTest::newRow("cancelled") << false;
}

void tst_ChatWindow::draftFromBubble()
{
    QFETCH(bool, create);
    // With auto-enqueue off the new ticket has to stay in the Backlog. The setting is in place
    // before the window and its services come up.
    UserDefaults::standard().setValue(AgileTicketService::autoEnqueueKey, false);
    ChatView *view = f.show();
    f.engine().appendMessage(Message::text(false, QStringLiteral("Peel the oranges before the 'big' harvest")));
    Bubble *bubble = nullptr;
    QTRY_VERIFY((bubble = view->findChild<Bubble *>()));
    chooseFromContextMenu(bubble, QStringLiteral("Create Ticket"));

    CreateAgileTicketSheet *sheet = nullptr;
    QTRY_VERIFY((sheet = openSheet<CreateAgileTicketSheet>(f.window.get())));
    // The draft lives as long as the sheet is open. Both the saved and the cancelled path have to
    // clear it, which the end of the test checks for the two together.
    QVERIFY(view->ticketDraft());
    QCOMPARE(child<QPlainTextEdit>(sheet, QStringLiteral("ticketSummaryField"))->toPlainText(),
             QStringLiteral("Peel the oranges before the 'big' harvest"));
    if (create) {
        // The apostrophe is deliberate test data: the notices put titles in single quotes, and
        // this one has to come through as it is, giving 'Peel 'em'.
        child<QLineEdit>(sheet, QStringLiteral("ticketTitleField"))->setText(QStringLiteral("Peel 'em"));
        // A ticket needs its main file: the first of the project's, from the chooser.
        QTest::mouseClick(child<QPushButton>(sheet, QStringLiteral("chooseMainFileButton")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(sheet->fileChooser(), chatPatience);
        auto *files = sheet->fileChooser()->findChild<QListWidget *>(QStringLiteral("mainFileList"));
        QVERIFY(files);
        // The list may fill after the chooser has opened. Without a row item(0) would be null and
        // there would be nothing to click.
        QTRY_VERIFY(files->count() > 0);
        // visualItemRect is in viewport coordinates, so the click goes to the viewport and not to
        // the list widget around it.
        QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, files->visualItemRect(files->item(0)).center());
        QTest::mouseClick(sheet->fileChooser()->findChild<QPushButton *>(QStringLiteral("confirmButton")),
                          Qt::LeftButton);
        QTRY_VERIFY(!sheet->fileChooser());
        QVERIFY(sheet->mainFile());
        QTest::mouseClick(child<QPushButton>(sheet, QStringLiteral("saveButton")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(f.notices(QStringLiteral("Created ticket '")),
                                  QStringList{"Created ticket 'Peel 'em' from message."}, chatPatience);
        QCOMPARE(f.engine().lastCreatedTicket()->title(), QStringLiteral("Peel 'em"));
        // Auto-enqueue off: the board reports it as a Backlog ticket.
        QTRY_COMPARE(f.notices(QStringLiteral("Moved '")), QStringList{"Moved 'Peel 'em' to Backlog."});
    } else {
        QTest::mouseClick(child<QPushButton>(sheet, QStringLiteral("cancelButton")), Qt::LeftButton);
    }
    QTRY_VERIFY(!openSheet<CreateAgileTicketSheet>(f.window.get()));
    QVERIFY(!view->ticketDraft());
    // Exactly one ticket after saving and none after cancelling, so a sheet that creates its
    // ticket whichever way it closes would be caught.
    QCOMPARE(f.notices(QStringLiteral("Created ticket '")).size(), create ? 1 : 0);
}

void tst_ChatWindow::cancelledChooserStartsNoTurn()
{
    ChatView *view = f.show();
    send(view, QStringLiteral("apples oranges"));
    FileChooserSheet *chooser = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((chooser = openSheet<FileChooserSheet>(f.window.get())), chatPatience);
    QVERIFY(f.engine().showingFilePicker());
    QTest::mouseClick(child<QPushButton>(chooser, QStringLiteral("cancelButton")), Qt::LeftButton);
    QTRY_VERIFY(!openSheet<FileChooserSheet>(f.window.get()));
    QVERIFY(!f.engine().showingFilePicker());
    QVERIFY(!f.engine().hasCurrentAIRequest());
    // The file is chosen before the model is asked, so a cancelled chooser must leave no trace at
    // the backend. The absence of a current request above covers the window's own side.
    QVERIFY(f.backend().requests(QStringLiteral("POST"), chatStreamRoute).isEmpty());
}

void tst_ChatWindow::diffRowOfAnotherFileNeverWritesIntoTheOpenOne()
{
    // init() has already set the fixture up, so it is finished before it is reset with a delay of
    // 300 ms. The 800 ms timer further down has to stay longer than this value.
    f.finish();
    f.reset(300ms);
    ChatView *view = f.show();
    const QUrl alpha = f.folder->file(QStringLiteral("alpha.txt"));
    const QUrl beta = f.folder->file(QStringLiteral("beta.txt"));
    f.controller().setSelection(alpha);
    QTRY_COMPARE_WITH_TIMEOUT(f.controller().codeDocument().fileURL, std::optional<QUrl>(alpha), chatPatience);
    QTRY_COMPARE(view->selectedFileURL(), std::optional<QUrl>(alpha));
    // Leaves unsaved text in alpha, so that opening beta must both keep that text for alpha and
    // keep it out of beta.
    f.controller().setDocumentText(QStringLiteral("typed into alpha\n"));
    QVERIFY(f.controller().isDirty());

    f.engine().appendMessage(Message::make(false, Message::Content::gitDiff(QStringLiteral("beta.txt"), 2, 1)));
    MessageRow *row = nullptr;
    // value(0) gives a null pointer while the list is still empty, which lets the check be
    // repeated until the row exists.
    QTRY_VERIFY((row = view->findChildren<MessageRow *>().value(0)));
    QTest::mouseClick(child<QWidget>(row, QStringLiteral("gitDiffBubble")), Qt::LeftButton);

    QTRY_COMPARE_WITH_TIMEOUT(f.controller().codeDocument().fileURL, std::optional<QUrl>(beta), chatPatience);
    QCOMPARE(view->selectedFileURL(), std::optional<QUrl>(beta));
    QTRY_COMPARE(f.controller().codeDocument().text, QString::fromUtf8(f.folder->repo.readFile(QStringLiteral("beta.txt"))));
    // Past the autosave delay, alpha holds what was typed into it, never beta's
    // text. An autosave left pending for alpha would come within the delay of
    // its last edit: a timer of that delay, started now, fires after it.
    QTimer pastTheAutosave;
    pastTheAutosave.setSingleShot(true);
    pastTheAutosave.start(800);
    // Made after start(), which loses nothing: a timer fires from the event loop, and that does
    // not run again before wait().
    QSignalSpy past(&pastTheAutosave, &QTimer::timeout);
    QVERIFY(past.wait(10000));
    QCoreApplication::processEvents();
    QTRY_VERIFY(!f.controller().isDirty());
    // Read from disk and not from the open document, because the harm looked for is a late save
    // that writes one file's text into the other.
    QCOMPARE(f.folder->repo.readFile(QStringLiteral("alpha.txt")), QByteArray("typed into alpha\n"));
    QCOMPARE(f.folder->repo.readFile(QStringLiteral("beta.txt")),
             QByteArray("rockets engines orbit launch thrust satellite\n"));
}

void tst_ChatWindow::outsideMainFileIsRefusedAndBackInTheBacklog()
{
    // A temporary folder apart from the project's, so the file exists and can be read. A refusal
    // therefore comes from where it is and not from a failed read.
    QTemporaryDir outside;
    const QString secretPath = outside.filePath(QStringLiteral("Secret.swift"));
    {
        QFile secret(secretPath);
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("let secret = 1\n");
    }
    Project *project = f.project();
    QVERIFY(project);
    const QUuid id = QUuid::createUuid();
    // The ticket is made as the server would hold it, with a main file given as a file URL outside
    // the project. Nothing in the window has had a chance to check that path when the ticket
    // arrives.
    const nlohmann::json serverTicket{{"id", uuidText(id).toStdString()},
                                      {"title", "Outside"},
                                      {"summary", "Rewrite the secret"},
                                      {"creator", "7C9E6679-7425-40DE-944B-E07FC1F90AE7"},
                                      {"assignee", "16FD2706-8BAF-433B-82EB-8C7FADA847DA"},
                                      {"status", "Backlog"},
                                      {"mainFile", urlString(QUrl::fromLocalFile(secretPath)).toStdString()}};
    // Put on the server before the window is shown, so the first sync brings it in.
    TicketTable::of(f.backend())->put(uuidText(project->projectId()), serverTicket);

    ChatView *view = f.show();
    QTRY_COMPARE_WITH_TIMEOUT(f.notices(QStringLiteral("Processing failed for 'Outside'")),
                              QStringList{"Processing failed for 'Outside'. Moved to Backlog."}, chatPatience);
    // Queued once by the notice. (Its "Moved to Backlog" notice is left out: a
    // second sync at start may bring the server's Backlog back first.)
    QCOMPARE(f.notices(QStringLiteral("Moved 'Outside' to Work Queue.")).size(), 1);
    AgileTicket *ticket = ChatView::ticket(project, id);
    QVERIFY(ticket);
    QTRY_COMPARE(ticket->status(), TicketStatus::backlog);
    // The reason has to be kept on the ticket itself, not just told in the transcript, and has to
    // say what was wrong with the file.
    QVERIFY2(ticket->errorMessage().value_or(QString()).contains(QStringLiteral("outside the project")),
             qPrintable(ticket->errorMessage().value_or(QString())));
    // The refusal comes before any edit request, so the model is never asked about the outside
    // file. The file's bytes are read again below to show that nothing was written either.
    QVERIFY(f.backend().requests(QStringLiteral("POST"), editStreamRoute).isEmpty());
    QFile secret(secretPath);
    QVERIFY(secret.open(QIODevice::ReadOnly));
    QCOMPARE(secret.readAll(), QByteArray("let secret = 1\n"));
    QVERIFY(!f.engine().activeTicketID());
    maybeSaveScreenshot(view, QStringLiteral("chat-window-outside-ticket.png"));
}

void tst_ChatWindow::typingKeepsTheEditorANewVersionReloadsIt()
{
    ChatView *view = f.show();
    QList<QUuid> versions;
    // Connected before the file is selected, so the first version is not missed. The signal can
    // come several times for one version, so an id equal to the last one is not added again and
    // the list counts versions, not signals.
    connect(&f.controller(), &WorkspaceController::codeDocumentChanged, this, [&] {
        if (versions.isEmpty() || versions.last() != f.controller().codeDocument().versionID)
            versions.append(f.controller().codeDocument().versionID);
    });
    const QUrl alpha = f.folder->file(QStringLiteral("alpha.txt"));
    f.controller().setSelection(alpha);
    QTRY_COMPARE_WITH_TIMEOUT(view->selectedFileURL(), std::optional<QUrl>(alpha), chatPatience);
    // The window reads the file once more; the same text again brings no new
    // version (the editor would take the whole text over once more).
    test::waitFor(f.controller().reloadOpenDocument(alpha));
    // One version in all: the load made it, and the reload just awaited found the same text and
    // kept it.
    QCOMPARE(versions.size(), 1);
    const QString alphaText = QStringLiteral("apples oranges bananas fruit orchard harvest\n");
    QCOMPARE(f.controller().codeDocument().text, alphaText);

    SourceCodeEditorView *editor = nullptr;
    QTRY_VERIFY((editor = view->editorPane()->editor()->sourceEditor()));
    QTRY_COMPARE(editor->text(), alphaText);
    // Typing writes the document and leaves the editor as it is.
    f.controller().setDocumentText(QStringLiteral("typed\n"));
    // The same pointer means that the widget was not rebuilt. The text was set through the
    // controller and not typed in the editor, so the editor still showing the old text proves that
    // a mere change of text is not fed back to it.
    QCOMPARE(view->editorPane()->editor()->sourceEditor(), editor);
    QCOMPARE(editor->text(), alphaText);
    // Once the typing is saved, a new version from outside the editor is shown.
    QTRY_VERIFY(!f.controller().isDirty());
    // The fresh id is what tells the editor that this text is a new version to load, unlike the
    // change above, which kept the id.
    f.controller().chatContext().updateDocument(alpha, QStringLiteral("from the chat\n"), QUuid::createUuid());
    QTRY_COMPARE(view->editorPane()->editor()->sourceEditor()->text(), QStringLiteral("from the chat\n"));
}

void tst_ChatWindow::fileThatCannotBeShownLeavesNoEditablePage_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // the console line's reason; empty: no line
    QTest::newRow("nothing opened") << "none" << "";
    QTest::newRow("binary") << "binary" << "text encoding";
    QTest::newRow("not UTF-8") << "latin1" << "text encoding";
    QTest::newRow("unreadable (mode 000)") << "unreadable" << "couldn\u2019t be opened";
    QTest::newRow("link to nothing") << "broken link" << "couldn\u2019t be opened";
    // A link is a leaf of the tree, whatever it points at.
    QTest::newRow("a link to a folder") << "folder link" << "It is a link to a folder.";
    QTest::newRow("a link to ..") << "parent link" << "It is a link to a folder.";
}

// Typing into a page that no save can keep loses the typing without a word:
// a file that cannot be shown leaves the placeholder, which takes none and
// says which file it stands for and why.
void tst_ChatWindow::fileThatCannotBeShownLeavesNoEditablePage()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    if (kind == QLatin1String("unreadable") && ::geteuid() == 0)
        QSKIP("root reads a file of mode 000");
    ChatView *view = f.show();
    const QUrl alpha = f.folder->file(QStringLiteral("alpha.txt"));
    // A normal file is opened first, so that an editor is there. Its disappearance later on then
    // proves that the failed open took it away.
    f.controller().setSelection(alpha);
    QTRY_VERIFY_WITH_TIMEOUT(view->editorPane()->editor()->sourceEditor(), chatPatience);

    QUrl url;
    QByteArray bytes;
    if (kind == QLatin1String("binary")) {
        // The literal is split after \x7f because a hex escape takes in every hex digit that
        // follows, and the E of "ELF" would count as one.
        static constexpr char elfStart[] = "\x7f" "ELF\x02\x01\x01\x00\x00\x00\xff\xfe\x00\x81";
        // The size is passed because the data holds NUL bytes, at which a plain C string would
        // end. sizeof counts the terminating NUL too, hence the 1 taken off, leaving 14 bytes.
        bytes = QByteArray(elfStart, sizeof elfStart - 1);   // NULs inside, none after
    } else if (kind == QLatin1String("latin1") || kind == QLatin1String("unreadable")) {
        // In UTF-8 the byte E9 must be followed by continuation bytes, and here a space follows,
        // so decoding fails. The unreadable file has the same bytes but must give the other
        // reason, as opening it fails before any decoding.
        bytes = QByteArray("caf\xe9 cr\xe8me\n");
    }
    if (!bytes.isEmpty()) {
        f.folder->repo.writeFile(kind + QStringLiteral(".txt"), bytes);
        url = f.folder->file(kind + QStringLiteral(".txt"));
        if (kind == QLatin1String("unreadable"))
            QVERIFY(QFile::setPermissions(url.toLocalFile(), QFileDevice::Permissions()));
    } else if (kind == QLatin1String("folder link")) {
        f.folder->repo.writeFile(QStringLiteral("Real/inner.txt"), "inside\n");
        // QFile::link takes the target first and the name of the link second.
        QVERIFY(QFile::link(f.folder->repo.filePath(QStringLiteral("Real")), f.folder->repo.filePath(QStringLiteral("Linked"))));
        // As the tree names a link: a leaf, no "/" at its end.
        url = QUrl::fromLocalFile(f.folder->repo.filePath(QStringLiteral("Linked")));
    } else if (kind == QLatin1String("parent link")) {
        // The link is stored with the relative target "..", which is resolved from the folder the
        // link lies in, so it leads to the parent of the project folder.
        QVERIFY(QFile::link(QStringLiteral(".."), f.folder->repo.filePath(QStringLiteral("up"))));
        url = QUrl::fromLocalFile(f.folder->repo.filePath(QStringLiteral("up")));
    } else if (kind == QLatin1String("broken link")) {
        QVERIFY(QFile::link(f.folder->repo.filePath(QStringLiteral("gone.txt")), f.folder->repo.filePath(QStringLiteral("broken.txt"))));
        url = f.folder->file(QStringLiteral("broken.txt"));
    }

    // Starts listening before the file is selected; a failure line printed during the open would
    // otherwise be missed.
    Console::Capture console;
    if (url.isEmpty()) {
        // A project opened afresh: nothing bound yet.
        f.workspace.open(f.folder->url());
    } else {
        const QUuid before = f.controller().codeDocument().versionID;
        f.controller().setSelection(url);
        // Both halves are needed. The new version id shows that the attempt is over, and the
        // missing file URL shows that it ended without a document.
        QTRY_VERIFY_WITH_TIMEOUT(f.controller().codeDocument().versionID != before
                                     && !f.controller().codeDocument().fileURL, chatPatience);
    }
    QVERIFY(!f.controller().codeDocument().fileURL);
    LightweightCodeEditor *pane = view->editorPane()->editor();
    QTRY_VERIFY_WITH_TIMEOUT(!pane->sourceEditor(), chatPatience);
    auto *placeholder = pane->findChild<QWidget *>(QStringLiteral("emptyEditorPlaceholder"));
    QVERIFY(placeholder && placeholder->isVisible());
    auto *title = placeholder->findChild<QLabel *>(QStringLiteral("emptyEditorTitle"));
    auto *subtitle = placeholder->findChild<QLabel *>(QStringLiteral("emptyEditorSubtitle"));
    QVERIFY(title && subtitle);
    // A file the tree shows selected is named, with the reason it is not shown.
    if (reason.isEmpty()) {
        QCOMPARE(title->text(), QStringLiteral("No file selected"));
        QCOMPARE(subtitle->text(), QStringLiteral("Choose a file to begin editing"));
    } else {
        QCOMPARE(title->text(), url.fileName());
        QVERIFY2(subtitle->text().contains(reason), qPrintable(subtitle->text()));
        maybeSaveScreenshot(view->editorPane(), QStringLiteral("unshown-file-%1.png").arg(kind).replace(u' ', u'-'));
    }
    // Keys reach nothing that could take them.
    QTest::keyClicks(pane, QStringLiteral("typed into nothing"));
    QVERIFY(!f.controller().isDirty());
    if (!bytes.isEmpty()) {
        // The owner's rights are given back before the file is read; without them the comparison
        // below could not open it.
        if (kind == QLatin1String("unreadable"))
            QFile::setPermissions(url.toLocalFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(f.folder->repo.readFile(kind + QStringLiteral(".txt")), bytes);
    }
    QStringList failures;
    for (const QString &line : console.lines()) {
        if (line.startsWith(QStringLiteral("⚠️ Failed to open ")))
            failures.append(line);
    }
    if (reason.isEmpty()) {
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
    } else {
        // One failed open gives one line, naming the file and the same reason as the placeholder.
        // A retry that reports again would raise the count.
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures.first().contains(url.fileName()) && failures.first().contains(reason),
                 qPrintable(failures.first()));
    }
}

void tst_ChatWindow::ticketEditReachesOnlyTheDocumentOfItsFile()
{
    // The edit's reply waits until the test lets it go; what the request sent is kept.
    struct Gate
    {
        // Starts without permits, so the handler blocks in acquire() until the test releases one.
        // That holds the ticket in mid-work for as long as the test needs.
        QSemaphore open;
        QMutex mutex;
        QByteArray sent;
        ~Gate() { open.release(1000); }
    };
    // Shared with the handler, whose copy keeps the gate alive for as long as the backend holds
    // the handler.
    auto gate = std::make_shared<Gate>();
    const QString edited = QStringLiteral("apples, sorted by the ticket\n");
    // The answer maps a file name to that file's whole new text, with the summary as a further key
    // beside it.
    const nlohmann::json result{{"alpha.txt", edited.toStdString()}, {"summary", "Sorted the fruit"}};
    const BackendReply reply = llmContentReply(QString::fromStdString(result.dump()));
    f.backend().setHandler(QStringLiteral("POST"), editStreamRoute, [gate, reply](const BackendRequest &request) {
        {
            QMutexLocker lock(&gate->mutex);
            // Written under the lock, since the handler runs on another thread than the test,
            // which goes on while the handler waits. The inner scope lets the lock go before
            // acquire(), so reading the body never has to wait for the gate.
            gate->sent = request.body;
        }
        gate->open.acquire();
        return reply;
    });

    ChatView *view = f.show();
    const QUrl alpha = f.folder->file(QStringLiteral("alpha.txt"));
    const QUrl beta = f.folder->file(QStringLiteral("beta.txt"));
    f.controller().setSelection(alpha);
    QTRY_COMPARE_WITH_TIMEOUT(f.controller().codeDocument().fileURL, std::optional<QUrl>(alpha), chatPatience);
    // Typed just before the ticket starts, long before any autosave.
    const QString typedInAlpha = QStringLiteral("apples oranges, typed before the ticket\n");
    f.controller().setDocumentText(typedInAlpha);
    AgileTicket *ticket = f.addTicket(QStringLiteral("Sort the fruit"), f.project(), alpha);
    f.engine().enqueueTicket(ticket, view->makeViewModelContext());
    // Waits until the request has arrived, by which time the ticket has read its file. Moving to
    // beta earlier would test something else.
    QTRY_COMPARE_WITH_TIMEOUT(f.backend().requests(QStringLiteral("POST"), editStreamRoute).size(), 1, chatPatience);

    // While the model works the user moves on to beta.txt and types there.
    f.controller().setSelection(beta);
    QTRY_COMPARE_WITH_TIMEOUT(f.controller().codeDocument().fileURL, std::optional<QUrl>(beta), chatPatience);
    const QString typedInBeta = QStringLiteral("rockets, typed while the ticket ran\n");
    f.controller().setDocumentText(typedInBeta);
    // One permit for the one edit request made so far; the reply goes out while beta is the open
    // document with unsaved text.
    gate->open.release();
    QTRY_COMPARE_WITH_TIMEOUT(f.engine().completedTicketID(), std::optional<QUuid>(ticket->id()), chatPatience);
    QTRY_VERIFY_WITH_TIMEOUT(!f.engine().isProcessingAI() && !f.engine().activeTicketID(), chatPatience);

    // The ticket read what was typed in alpha.txt, and wrote alpha.txt only.
    {
        QMutexLocker lock(&gate->mutex);
        // The body is JSON, so the text is looked for in its dumped form, in quotes and with the
        // line break written as \n. Finding it shows that the ticket worked on the typed text and
        // not on the older text on disk.
        QVERIFY2(gate->sent.contains(nlohmann::json(typedInAlpha.toStdString()).dump().c_str()), gate->sent.constData());
    }
    QCOMPARE(f.folder->repo.readFile(QStringLiteral("alpha.txt")), edited.toUtf8());
    // beta.txt keeps its own text, on screen and, after the autosave, on disk.
    QCOMPARE(f.controller().codeDocument().fileURL, std::optional<QUrl>(beta));
    QCOMPARE(f.controller().codeDocument().text, typedInBeta);
    QTRY_COMPARE_WITH_TIMEOUT(f.folder->repo.readFile(QStringLiteral("beta.txt")), typedInBeta.toUtf8(), chatPatience);
    QTRY_VERIFY(!f.controller().isDirty());
}

void tst_ChatWindow::cancelledTicketIsNoFailure_data()
{
    QTest::addColumn<bool>("typed"); // the ticket's file is changed while its build runs
    QTest::newRow("files untouched") << false;
    QTest::newRow("its file typed into") << true;
}

// Cancel while the ticket's build hangs: the ticket goes back to the Backlog
// with no failure told or stored. A file changed after the edit wrote it
// keeps that change, and the transcript and the ticket's error sheet say it
// may still hold the edit that never passed the build.
void tst_ChatWindow::cancelledTicketIsNoFailure()
{
    QFETCH(bool, typed);
    // Replaces the fixture's folder with a project whose build command sleeps for ten minutes, so
    // the build cannot end by itself before Cancel is pressed. The folder has to be opened anew,
    // and the count below checks that its one build setup was read.
    f.folder = std::make_unique<ProjectFolder>(
        configText({}, QLatin1Char('[') + entry("App", ".", QStringLiteral("sleep 600")) + QLatin1Char(']')));
    f.workspace.open(f.folder->url());
    QCOMPARE(f.controller().projectCompilers().size(), 1);
    const QByteArray original = f.folder->repo.readFile(QStringLiteral("alpha.txt"));
    const QByteArray edited = "apples, sorted by the ticket\n";
    const nlohmann::json result{{"alpha.txt", edited.toStdString()}, {"summary", "Sorted the fruit"}};
    f.backend().setReply(QStringLiteral("POST"), editStreamRoute, llmContentReply(QString::fromStdString(result.dump())));
    ChatView *view = f.show();
    auto *board = child<AgileTicketPaneView>(view, QStringLiteral("agileTicketPaneView"));
    AgileTicket *ticket = f.addTicket(QStringLiteral("Sort the fruit"), f.project(), f.folder->file(QStringLiteral("alpha.txt")),
                                      TicketStatus::backlog);
    QTRY_COMPARE_WITH_TIMEOUT(board->section(TicketStatus::backlog)->cards().size(), 1, chatPatience);
    board->moveTicket(ticket->id(), TicketStatus::workQueue);
    // This text shows that the build has begun. The edit is written before the build, so from here
    // on the file on disk holds the ticket's text, as the next line checks.
    QTRY_VERIFY_WITH_TIMEOUT(f.engine().streamReasoningText().startsWith(QStringLiteral("Running ")), chatPatience);
    QCOMPARE(f.folder->repo.readFile(QStringLiteral("alpha.txt")), edited);
    const QByteArray typedText = edited + "typed while it built\n";
    // Written to disk behind the window's back, after the edit and before Cancel. The file then no
    // longer matches what the edit wrote, so putting the original back would destroy the user's
    // change.
    if (typed)
        f.folder->repo.writeFile(QStringLiteral("alpha.txt"), typedText);

    auto *cancel = child<QPushButton>(view, QStringLiteral("aiCancelButton"));
    QTRY_VERIFY(cancel->isVisible());
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(f.notices(QStringLiteral("Moved 'Sort the fruit' to Backlog.")).size(), 1, chatPatience);
    const QString left = QStringLiteral("alpha.txt was left as it is: it changed after the edit wrote it and may still "
                                        "hold the edit that never passed the build.");
    // The whole transcript in order, not a selection of it, so any failure notice slipped in by
    // the cancel would break the comparison. The typed row has one line more, placed before the
    // move to the Backlog.
    QStringList expected{QStringLiteral("Moved 'Sort the fruit' to Work Queue."),
                         QStringLiteral("Now Processing: Sort the fruit \n\n Sort the fruit summary"),
                         QStringLiteral("Request cancelled.")};
    if (typed)
        expected.append(left);
    expected.append(QStringLiteral("Moved 'Sort the fruit' to Backlog."));
    QCOMPARE(f.notices(), expected);
    QCOMPARE(ticket->status(), TicketStatus::backlog);
    // The three checks from the status on tell a cancel from a failure: back in the Backlog, no
    // failure event counted and no failed ticket named.
    QCOMPARE(f.engine().failureEventNonce(), 0);
    QVERIFY(!f.engine().failedTicketID());
    // Left untouched, the file gets its text from before the ticket back. Typed into, it keeps the
    // edit together with the added line.
    QCOMPARE(f.folder->repo.readFile(QStringLiteral("alpha.txt")), typed ? typedText : original);

    // On the board: a red chip only for the file left with the edit, and its sheet names the file.
    QTRY_COMPARE(board->section(TicketStatus::backlog)->cards().size(), 1);
    AgileTicketCardView *card = board->section(TicketStatus::backlog)->cards().first();
    QCOMPARE(ticket->errorMessage().value_or(QString()), typed ? left : QString());
    QWidget *chip = nullptr;
    if (!typed) {
        // The absence of a chip proves something only after the queued updates have run, for a
        // chip added late would be missed otherwise.
        QVERIFY(test::waitForQueuedCalls());
        QVERIFY(!card->findChild<QWidget *>(QStringLiteral("errorTagChip")));
        maybeSaveScreenshot(view, QStringLiteral("chat-window-ticket-cancelled.png"));
        return;
    }
    // Card and chip are fetched anew at each try, as the board may replace its cards when the
    // ticket changes. The order within the condition matters: the chip is tested for null before
    // it is asked whether it is visible.
    QTRY_VERIFY((card = board->section(TicketStatus::backlog)->cards().first())
                && (chip = card->findChild<QWidget *>(QStringLiteral("errorTagChip"))) && chip->isVisible());
    maybeSaveScreenshot(view, QStringLiteral("chat-window-ticket-cancelled-typed.png"));
    QTest::mouseClick(chip, Qt::LeftButton, {}, QPoint(3, chip->height() / 2));
    ErrorLogDetailView *sheet = nullptr;
    QTRY_VERIFY((sheet = openSheet<ErrorLogDetailView>(f.window.get())));
    QCOMPARE(sheet->findChild<QLabel *>(QStringLiteral("errorLogMessage"))->text(), left);
    sheet->close();
}

// A window closed while its ticket runs: its build ends, its files go back,
// and the ticket at work and the one waiting leave the Work Queue of the
// other window on the project for its Backlog, on the server too, so that
// window's next sync keeps them there.
void tst_ChatWindow::closingAWindowMidTicketReturnsItsTickets()
{
    f.holdEdits();
    // The pointer turns null when the view is deleted, which is how the test sees below that
    // closing the window really destroyed it.
    const QPointer<ChatView> view = f.show();
    QWidget otherWindow;
    auto *otherLayout = new QVBoxLayout(&otherWindow);
    // A second window on the same controller and ledger, made directly because the fixture keeps
    // just one. It shows the same project but has an engine of its own, which must not be left
    // with tickets of the closed one.
    auto *other = new ChatView(f.controller(), f.ledger(), &otherWindow);
    otherLayout->addWidget(other);
    otherWindow.resize(1200, 900);
    otherWindow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&otherWindow));
    auto *board = child<AgileTicketPaneView>(view, QStringLiteral("agileTicketPaneView"));
    auto *otherBoard = child<AgileTicketPaneView>(other, QStringLiteral("agileTicketPaneView"));
    // Waits for both boards to have their service and for the other window to poll, so that a
    // later sync there is a real one.
    QTRY_VERIFY_WITH_TIMEOUT(board->service() && otherBoard->service() && otherBoard->service()->isPolling(), chatPatience);
    Project *project = f.project();
    const QUrl alpha = f.folder->file(QStringLiteral("alpha.txt"));
    const QUrl beta = f.folder->file(QStringLiteral("beta.txt"));
    // Created through the board's service and not straight in the store, so that the server knows
    // the tickets as well and can be asked for their status at the end.
    AgileTicket *running = test::waitFor(board->service()->createTicket(project, QStringLiteral("Running"), QStringLiteral("Sort"),
                                                                        QStringLiteral("Ada"), QUuid::createUuid(), QStringLiteral("Unassigned"),
                                                                        QUuid::createUuid(), TicketStatus::backlog, alpha, {alpha}));
    AgileTicket *waiting = test::waitFor(board->service()->createTicket(project, QStringLiteral("Waiting"), QStringLiteral("Launch"),
                                                                        QStringLiteral("Ada"), QUuid::createUuid(), QStringLiteral("Unassigned"),
                                                                        QUuid::createUuid(), TicketStatus::backlog, beta, {beta}));
    board->moveTicket(running->id(), TicketStatus::workQueue);
    // Waits before the second ticket is moved, so it is certain which of the two is at work and
    // which one waits. The queue compared below lists just the waiting one.
    QTRY_COMPARE_WITH_TIMEOUT(f.engine().activeTicketID(), std::optional<QUuid>(running->id()), chatPatience);
    board->moveTicket(waiting->id(), TicketStatus::workQueue);
    QCOMPARE(f.engine().ticketQueue(), QList<AgileTicket *>{waiting});
    QTRY_COMPARE(otherBoard->section(TicketStatus::workQueue)->cards().size(), 2);
    // Reads the status from the backend's own table, beside anything the windows believe. A ticket
    // the server does not have gives an empty text, which matches no status, so the polling goes
    // on.
    const auto serverStatus = [&](const AgileTicket *ticket) {
        const auto stored = TicketTable::of(f.backend())->ticket(uuidText(project->projectId()), uuidText(ticket->id()));
        return stored ? QString::fromStdString(stored->value("status", std::string())) : QString();
    };
    // The tickets were created in the Backlog. Without seeing "Work Queue" on the server first,
    // the check for "Backlog" after the close could pass on the status they began with.
    QTRY_COMPARE_WITH_TIMEOUT(serverStatus(waiting), QStringLiteral("Work Queue"), chatPatience);

    f.window.reset();
    QVERIFY(!view && !f.view);
    // Not polled: both tickets have to be back in the Backlog by the time the window's destruction
    // is done. The server is told later, so its status is waited for further down.
    QCOMPARE(running->status(), TicketStatus::backlog);
    QCOMPARE(waiting->status(), TicketStatus::backlog);
    QTRY_COMPARE(otherBoard->section(TicketStatus::backlog)->cards().size(), 2);
    QVERIFY(otherBoard->section(TicketStatus::workQueue)->cards().isEmpty());
    QVERIFY(other->viewModel()->ticketQueue().isEmpty() && !other->viewModel()->activeTicketID());
    QTRY_COMPARE_WITH_TIMEOUT(serverStatus(running), QStringLiteral("Backlog"), chatPatience);
    QTRY_COMPARE_WITH_TIMEOUT(serverStatus(waiting), QStringLiteral("Backlog"), chatPatience);
    // The key holds edits still to be sent to the server. Once it is gone nothing is left over
    // that could reach the server after the checks.
    QTRY_VERIFY_WITH_TIMEOUT(!UserDefaults::standard().contains(AgileTicketService::unsentEditsKey), chatPatience);
    maybeSaveScreenshot(other, QStringLiteral("chat-window-other-window-after-close.png"));

    // The other window's next sync keeps them where they are.
    test::waitFor(otherBoard->service()->syncTickets(project));
    // A sync takes over what the server holds, so a ticket still in the server's Work Queue would
    // now move back there.
    QCOMPARE(running->status(), TicketStatus::backlog);
    QCOMPARE(waiting->status(), TicketStatus::backlog);
    QCOMPARE(f.folder->repo.readFile(QStringLiteral("alpha.txt")),
             QByteArray("apples oranges bananas fruit orchard harvest\n"));
}

DOVERAZ_TEST_MAIN(tst_ChatWindow)
// What a widget shows of itself and a few pixels around (a focus frame may
// be drawn just outside it), as the window paints it.
QImage around(QWidget *widget)
{
    // The widget's corner is mapped to the window and the area widened by 3 pixels on each side: a
    // widget of 20 by 10 gives a picture of 26 by 16. An image is returned because QImage can be
    // compared pixel by pixel, which QPixmap cannot.
    QWidget *window = widget->window();
    const QRect area = QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()).adjusted(-3, -3, 3, 3);
    return window->grab(area).toImage();
}

// Gives class, object name and the parent's object name, so that a stop without a name of its own
// can still be found from the failure text.
QString describe(const QWidget *widget)
{
    return QStringLiteral("%1 '%2' in %3").arg(QLatin1String(widget->metaObject()->className()), widget->objectName(),
                                               widget->parentWidget() ? widget->parentWidget()->objectName() : QString());
}

void tst_ChatWindow::tabStopsAreSeenAndShowTheirFocus_data()
{
    QTest::addColumn<bool>("fileOpen");
    QTest::newRow("no file open") << false;
    QTest::newRow("a file open") << true;
}

// Tab from the composer goes into the board (the composer has no send
// button: Return sends), and round the window back to the composer; every stop is a widget that can be
// seen (shown, inside the window and inside whatever scrolls it) and that
// looks different while it has the focus. Tab never types into a file.
void tst_ChatWindow::tabStopsAreSeenAndShowTheirFocus()
{
    QFETCH(bool, fileOpen);
    ChatView *view = f.show(QSize(900, 740));
    QWidget *window = view->window();
    // The error message is there to give the card its error chip, one more thing on the board that
    // Tab may stop at.
    f.addTicket(QStringLiteral("Greet by name"), f.project(), f.folder->file(QStringLiteral("alpha.txt")),
                TicketStatus::backlog)
        ->setErrorMessage(QStringLiteral("util.c:3:13: error: expected ';'"));
    for (int i = 0; i < 6; ++i)
        f.engine().appendMessage(Message::text(i % 2 == 0, QStringLiteral("A **reply** with [a link](https://example.com) %1").arg(i)));
    const QUrl alpha = f.folder->file(QStringLiteral("alpha.txt"));
    if (fileOpen) {
        f.controller().setSelection(alpha);
        QTRY_VERIFY(view->editorPane()->editor()->sourceEditor());
    }
    QTRY_VERIFY(view->findChild<QWidget *>(QStringLiteral("ticketCard")));
    // Read from disk at each call. Compared before and after the round, it shows whether a Tab got
    // into the file and was saved.
    const auto alphaOnDisk = [&] {
        QFile file(f.folder->repo.filePath(QStringLiteral("alpha.txt")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const QString before = alphaOnDisk();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    auto *composer = view->findChild<QPlainTextEdit *>(QStringLiteral("messageComposer"));
    composer->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(composer->hasFocus());

    QList<QWidget *> stops;
    QStringList problems;
    // The limit ends the loop if Tab gets caught in a cycle that leaves the composer out. The
    // check after the loop then tells that case from a completed round.
    for (int i = 0; i < 60; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *stop = QApplication::focusWidget();
        QVERIFY(stop);
        if (stop == composer)
            break;
        stops.append(stop);
        // The whole widget has to lie within the window, so one cut off at the edge is a problem
        // too. Problems are gathered and not failed on at once, so a single run names all the bad
        // stops.
        if (!stop->isVisible() || !window->rect().contains(QRect(stop->mapTo(window, QPoint(0, 0)), stop->size())))
            problems.append(describe(stop) + QStringLiteral(" is not in the window"));
        // Inside every scroll area it is in: scrolled into view.
        for (QWidget *up = stop->parentWidget(); up && up != window; up = up->parentWidget()) {
            // Tests the viewport and not the area, because the area's own scroll bars are its
            // children as well but do not scroll with the content.
            if (auto *area = qobject_cast<QAbstractScrollArea *>(up); area && area->viewport()->isAncestorOf(stop)) {
                const QRect at(stop->mapTo(area->viewport(), QPoint(0, 0)), stop->size());
                // Some overlap with the viewport is enough here, since a stop may be larger than
                // the area that scrolls it.
                if (!area->viewport()->rect().intersects(at))
                    problems.append(describe(stop) + QStringLiteral(" is scrolled out of view"));
            }
        }
        const QImage focused = around(stop);
        // Takes two pictures of the same widget in the same place, with and without the focus, so
        // that nothing but the focus can make them differ.
        stop->clearFocus();
        const QImage unfocused = around(stop);
        // The focus has to go back, or the next Tab would have no widget to start from. The Tab
        // reason is given again because a widget may draw its focus differently after a click.
        stop->setFocus(Qt::TabFocusReason);
        if (focused == unfocused)
            problems.append(describe(stop) + QStringLiteral(" shows no focus"));
    }
    QStringList names;
    for (QWidget *stop : stops)
        names.append(describe(stop));
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; ")) + QStringLiteral("\nstops: ") + names.join(QStringLiteral(" -> "))));
    QVERIFY2(QApplication::focusWidget() == composer, "Tab never came back to the composer");
    QVERIFY2(!stops.isEmpty(), qPrintable(names.join(u'|')));
    // The order counts as well: the first Tab out of the composer must land somewhere inside the
    // board. The list was checked for being empty just before, as first() needs an entry.
    QVERIFY2(view->findChild<QWidget *>(QStringLiteral("agileTicketPaneView"))->isAncestorOf(stops.first()), qPrintable(names.join(u'|')));
    qInfo("%s", qPrintable(names.join(QStringLiteral(" -> "))));
    // Checks the disk for both rows and, with a file open, the document too, where a typed Tab
    // would show before any autosave.
    QCOMPARE(alphaOnDisk(), before);
    if (fileOpen)
        QCOMPARE(f.controller().codeDocument().text, before);
}

#include "tst_ChatWindow.moc"
