/*
 * Drives the ticket board against the fixture's store and server and checks what it shows, saves,
 * uploads and hands to the chat engine. Most functions create tickets with ticketAt(), show a
 * board in m_window, wait until its service polls and clear the recorded requests, so that the
 * uploads counted afterwards come from the step under test. The board is used alone with a
 * CallbackLog, or inside a ChatAgileTicketPane together with a ChatViewModel that works through
 * the queue. Checks that nothing more happens first wait for a witness event that must come later
 * than the unwanted one.
 */
#include "Doveraz/App/WorkCounts.h"
#include "Doveraz/Chat/Engine/ChatViewModel.h"
#include "Doveraz/Editor/CodeTextView.h"
#include "Doveraz/Index/EmbeddingsClient.h"
#include "Doveraz/Index/SemanticIndex.h"
#include "Doveraz/LLM/CloudLLMService.h"
#include "Doveraz/Tickets/Board/AgileTicketCardView.h"
#include "Doveraz/Tickets/Board/AgileTicketPaneView.h"
#include "Doveraz/Tickets/Board/ChatAgileTicketPane.h"
#include "Doveraz/Tickets/Board/TicketSectionView.h"
#include "Doveraz/Tickets/Create/AgileTicketGeneratorSheet.h"
#include "Doveraz/Tickets/Create/CreateAgileTicketSheet.h"
#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Platform/UI/ClampedLabel.h"
#include "Platform/UI/ViewAnimation.h"
#include "Platform/UI/ViewEnvironment.h"
#include "Tickets/TicketFixture.h"
#include "Tickets/TopicSources.h"
#include "support/EventCounter.h"
#include "support/GeneratorTagRows.h"
#include "support/Screenshot.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"
#include "support/routes/Routes.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <thread>

using namespace doveraz;
using namespace doveraz::test;
using namespace std::chrono_literals;

namespace {

// Upper limit for one wait, in milliseconds. The waits end as soon as their condition holds, so a
// passing run does not spend this time.
constexpr int waitMs = 20000;

QStringList titles(const QList<AgileTicket *> &tickets)
{
    QStringList result;
    for (const AgileTicket *ticket : tickets)
        result.append(ticket->title());
    return result;
}

// Messages without text are left out, so positions in the result count text messages alone. A
// check that two notices are neighbours therefore ignores other content between them.
QStringList texts(const QList<Message> &messages)
{
    QStringList result;
    for (const Message &message : messages) {
        if (message.content.textValue())
            result.append(*message.content.textValue());
    }
    return result;
}

// The board's callbacks as one ordered log.
struct CallbackLog
{
    // One entry for each call, as "kind:title", for example "queue:T". The order is the order of
    // the calls.
    QStringList calls;

    // The callbacks keep a pointer to this log, so the log has to exist, at the same address,
    // whenever the board calls one of them.
    AgileTicketPaneView::Inputs inputs(Project *project)
    {
        AgileTicketPaneView::Inputs inputs;
        inputs.onAddToBacklog = [this](AgileTicket *t) { calls.append("backlog:" + t->title()); };
        inputs.onAddToQueue = [this](AgileTicket *t) { calls.append("queue:" + t->title()); };
        inputs.onComplete = [this](AgileTicket *t) { calls.append("complete:" + t->title()); };
        inputs.onFailure = [this](AgileTicket *t) { calls.append("failure:" + t->title()); };
        inputs.project = project;
        return inputs;
    }
};

// The cards of a column that reach past its visible width, or whose "open"
// button does, by title.
QStringList cardsCutOff(TicketSectionView *section)
{
    QStringList cut;
    // Positions are compared in the viewport's coordinates, because the viewport is what clips the
    // cards. The card and its button each have coordinates of their own, hence the mapTo() calls.
    const QWidget *viewport = section->findChild<QScrollArea *>(QStringLiteral("sectionScroll"))->viewport();
    for (AgileTicketCardView *card : section->cards()) {
        const auto *open = card->findChild<QToolButton *>(QStringLiteral("openTicketButton"));
        const QRect button(open->mapTo(viewport, QPoint()), open->size());
        // width() - 1 gives the last pixel inside the card, to match QRect::right(), which is
        // inclusive too. In a viewport 300 wide right() is 299, so a card at 0 with width 300 ends
        // at 299 and fits.
        const int cardRight = card->mapTo(viewport, QPoint(card->width() - 1, 0)).x();
        // A hidden button counts as cut off too, whatever its position.
        if (!open->isVisible() || cardRight > viewport->rect().right() || button.left() < 0
            || button.right() > viewport->rect().right())
            cut.append(card->ticket()->title());
    }
    return cut;
}

} // namespace

class tst_TicketBoard : public QObject
{
    Q_OBJECT

    TicketFixture f;
    // Declared after the fixture, so it is destroyed first: its environment holds pointers to the
    // fixture's context and ledger. A view passed to show() belongs to this window and goes with
    // it.
    std::unique_ptr<QWidget> m_window;

    // A window with the store's context in its environment, showing widget.
    template<typename View>
    View *show(View *view)
    {
        // Replacing the window destroys the previous one along with its view, so pointers from an
        // earlier show() end here. The environment is filled before the view gets its parent, so
        // the view finds the values as soon as it is part of the window.
        m_window = std::make_unique<QWidget>();
        ViewEnvironment::setValue(m_window.get(), ViewEnvironment::modelContextKey, &f.context());
        ViewEnvironment::setValue(m_window.get(), TicketChangeLedger::environmentKey, &f.ledger());
        auto *layout = new QVBoxLayout(m_window.get());
        view->setParent(m_window.get());
        layout->addWidget(view);
        m_window->resize(1100, 700);
        m_window->show();
        return view;
    }

    // The board inside the chat window for the fixture project, shown and polling.
    ChatAgileTicketPane::Inputs paneInputs() const
    {
        // The project goes in twice, once for the pane itself and once in viewModelContext, which
        // the tests also hand to the engine when they start or cancel a turn.
        ChatAgileTicketPane::Inputs inputs;
        inputs.project = f.project;
        inputs.viewModelContext.modelContext = &f.context();
        inputs.viewModelContext.project = f.project;
        inputs.viewModelContext.selectedModelID = QStringLiteral("gemini-3.1-pro-preview");
        return inputs;
    }

    // Returns the pane even when the polling does not start in time. QVERIFY cannot be used here,
    // as it leaves the function with a plain return and this one has a result, so a timeout gives
    // a warning and the caller's own checks fail later.
    ChatAgileTicketPane *showPane(ChatViewModel &engine, const ChatAgileTicketPane::Inputs &inputs)
    {
        auto *pane = show(new ChatAgileTicketPane(&engine, inputs));
        const auto polling = [pane] { return pane->board()->service() && pane->board()->service()->isPolling(); };
        if (!QTest::qWaitFor(polling, waitMs))
            qWarning("The board's service never started polling.");
        return pane;
    }

    // A chat turn whose reply does not come keeps the engine busy, so queued tickets wait.
    void holdEngine(ChatViewModel &engine, const ChatViewModelContext &context)
    {
        // The reply has to be in place before the request goes out. Its 30000 ms are more than one
        // wait of waitMs, and the tests that hold the engine end the turn themselves with
        // cancelCurrentRequest().
        f.server().setReply(QStringLiteral("POST"), QStringLiteral("/llm/chat/stream"),
                            BackendReply::stream({{sseEvent("{}"), 30000ms}}));
        engine.confirmFileSelection({}, context);
        // A failure here leaves this helper alone. QTest has recorded it, but the calling test
        // goes on.
        QTRY_VERIFY_WITH_TIMEOUT(engine.hasCurrentAIRequest(), waitMs);
    }

    // Makes a ticket with a chosen age, saves it and puts a row with its id into the server's
    // table, so that both sides know it. A larger hoursAgo means an older ticket: 9 sets the
    // creation date 32400 seconds back. Two calls with the same hoursAgo still give slightly
    // different dates, as each reads the clock anew.
    AgileTicket *ticketAt(const QString &title, int hoursAgo, TicketStatus status)
    {
        AgileTicket *ticket = f.addTicket(title, f.project, status);
        ticket->setCreatedAt(QDateTime::currentDateTimeUtc().addSecs(-3600 * hoursAgo).addMSecs(0));
        f.saveNow();
        f.table()->put(f.projectKey(), nlohmann::json{{"id", uuidText(ticket->id()).toStdString()}});
        return ticket;
    }

    // Returns once every update the board queued so far, also from calls queued
    // so far, has reached the server: its updates go out one after another, so
    // a witness ticket's, queued last, is answered last. Adds that PUT and a
    // "complete:Witness" call.
    void waitForBoardUploads(AgileTicketPaneView *board)
    {
        QVERIFY(test::waitForQueuedCalls());
        // The witness stays on the board as one more ticket in the Completed column, so a test
        // that counts the cards there does it before calling this helper.
        AgileTicket *witness = ticketAt(QStringLiteral("Witness"), 9, TicketStatus::backlog);
        board->moveTicket(witness->id(), TicketStatus::completed);
        const QString path = uuidText(witness->id());
        // Looks for the witness by the id at the end of the path. The request list is fetched anew
        // at each try, because the PUT arrives while the wait is running.
        const auto witnessUploaded = [&] {
            const QList<RecordedRequest> puts = f.server().requests(QStringLiteral("PUT"), ticketRoute);
            return std::any_of(puts.cbegin(), puts.cend(), [&](const RecordedRequest &put) { return put.path.endsWith(path); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(witnessUploaded(), waitMs);
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void columnOrder_data();
    void columnOrder();
    void columnHeadersLineUp();
    void eachWindowBuildsItsColumnsInItsOwnTurns();
    void moveTicket_data();
    void moveTicket();
    void aSeededTicketAppearsAfterOnePoll();
    void failuresBecomeNoticesAndAreStored();
    void completionStoresTheEnginesDiffs();
    void dragOntoTheWorkQueueQueuesOnce();
    void aTicketMovedOutOfTheQueueIsNotRun();
    void movesWhileAnUploadIsOutAreKept();
    void refreshRebuildsOnlyChangedCards();
    void aBoardNotShownBuildsNoCards();
    void anUnchangedRefreshRepaintsNoCard();
    void chooseFilesSearchesAndFallsBack();
    void twoQuickChoosersKeepTheirOwn();
    void fallbackWithoutProject();
    void createdTicketWithAutoEnqueueIsSaved();
    void generatedTicketsAreStoredAndQueued();
    void backlogCardsFitTheirColumn_data();
    void backlogCardsFitTheirColumn();
    void controlKeyTOpensTheCreateSheet_data();
    void controlKeyTOpensTheCreateSheet();
    void screenshots();
};

// Runs once before the test functions. Animations are off so that the checks do not depend on
// their timing, and the fixture starts before its server is asked for the base URL.
void tst_TicketBoard::initTestCase()
{
    ViewAnimation::setEnabled(false);
    f.start();
    UserDefaults::standard().setValue(QLatin1String(EmbeddingsClient::baseUrlSetting), f.server().baseUrl());
    test::waitFor(CredentialStore::shared()->write(QLatin1String(EmbeddingsClient::apiKeyName), "sk-board"));
}

// Runs before each test function and sets the shared settings again. Auto-enqueue is switched off
// here because some functions turn it on, and user defaults would carry it over into the next
// function.
void tst_TicketBoard::init()
{
    f.reset();
    UserDefaults::standard().setValue(QLatin1String(EmbeddingsClient::baseUrlSetting), f.server().baseUrl());
    UserDefaults::standard().setValue(AgileTicketService::autoEnqueueKey, false);
    CloudLLMService::resetBaseURLForTesting();
}

// The window goes before the fixture finishes, since the board in it works with the fixture's
// context and ledger.
void tst_TicketBoard::cleanup()
{
    m_window.reset();
    f.finish();
}

void tst_TicketBoard::columnOrder_data()
{
    QTest::addColumn<QString>("active");
    QTest::addColumn<QStringList>("workQueue");
    // By age in hours E is 9, D is 8 and F is 3, which gives E, D, F. With F active it moves to
    // the front and the other two keep their order. An empty title stands for no active ticket.
    QTest::newRow("oldest first") << "" << QStringList{"E", "D", "F"};
    QTest::newRow("the active ticket heads it") << "F" << QStringList{"F", "E", "D"};
}

// Fills the columns with tickets of known ages and reads the order back. The board is not shown;
// refresh() is enough to sort the tickets into columns.
void tst_TicketBoard::columnOrder()
{
    QFETCH(QString, active);
    QFETCH(QStringList, workQueue);
    QMap<QString, AgileTicket *> byTitle;
    // Each entry is a title, an age in hours and a status. Within the statuses the titles do not
    // run in the expected order, so a column that merely kept the insertion order would fail.
    for (auto [title, hours, status] : std::initializer_list<std::tuple<const char *, int, TicketStatus>>{
             {"A", 9, TicketStatus::backlog}, {"B", 3, TicketStatus::backlog}, {"C", 3, TicketStatus::backlog},
             {"D", 8, TicketStatus::workQueue}, {"E", 9, TicketStatus::workQueue}, {"F", 3, TicketStatus::workQueue},
             {"G", 9, TicketStatus::completed}, {"H", 8, TicketStatus::completed}, {"X", 1, TicketStatus::deleted}})
        byTitle.insert(QString::fromLatin1(title), ticketAt(QString::fromLatin1(title), hours, status));
    // B and C share one date: they keep the order the project lists them in.
    byTitle["C"]->setCreatedAt(byTitle["B"]->createdAt());
    CallbackLog log;
    AgileTicketPaneView::Inputs inputs = log.inputs(f.project);
    // Without an active title the id stays unset, and the Work Queue is ordered by date alone.
    if (!active.isEmpty())
        inputs.activeTicketID = byTitle[active]->id();
    AgileTicketPaneView board(inputs);
    board.refresh();
    // Backlog and Completed run newest first, the opposite of the Work Queue: B and C at 3 hours
    // come before A at 9, and H at 8 before G at 9.
    QCOMPARE(titles(board.columnTickets(TicketStatus::backlog)), (QStringList{"B", "C", "A"}));
    QCOMPARE(titles(board.columnTickets(TicketStatus::workQueue)), workQueue);
    QCOMPARE(titles(board.columnTickets(TicketStatus::completed)), (QStringList{"H", "G"}));
    // A deleted ticket is in the project but in none of the three columns checked above; asking
    // for its status gives an empty list.
    QVERIFY(board.columnTickets(TicketStatus::deleted).isEmpty());
    QCOMPARE(board.section(TicketStatus::workQueue)->cards().size(), 3);
    // Only the Work Queue shows a processing card.
    int processing = 0;
    for (TicketSectionView *section : board.findChildren<TicketSectionView *>())
        processing += int(section->findChildren<QWidget *>(QStringLiteral("processingChip")).size());
    QCOMPARE(processing, active.isEmpty() ? 0 : 1);
}

// Puts one board into each of two windows and compares the addresses of their slice queues.
// Columns of one window share a queue, and those of another window get a different one, so the
// building of cards in one window does not wait its turn behind the other.
void tst_TicketBoard::eachWindowBuildsItsColumnsInItsOwnTurns()
{
    ticketAt(QStringLiteral("A"), 2, TicketStatus::backlog);
    CallbackLog log;
    auto first = std::make_unique<QWidget>();
    auto second = std::make_unique<QWidget>();
    // The window owns the board, so deleting the window takes the board and its columns along.
    auto *one = new AgileTicketPaneView(log.inputs(f.project), first.get());
    auto *other = new AgileTicketPaneView(log.inputs(f.project), second.get());
    using SliceQueue = TicketSectionView::SliceQueue;
    SliceQueue &ofFirst = SliceQueue::of(one->section(TicketStatus::backlog));
    QCOMPARE(&SliceQueue::of(one->section(TicketStatus::completed)), &ofFirst);
    QVERIFY(&SliceQueue::of(other->section(TicketStatus::backlog)) != &ofFirst);
    // The queue goes with its window.
    QPointer<QObject> queue(&ofFirst);
    first.reset();
    QVERIFY(!queue);
}

void tst_TicketBoard::columnHeadersLineUp()
{
    // Backlog's header holds two symbol buttons, Work Queue's the switch,
    // Completed's only its title: the titles still share one line.
    CallbackLog log;
    AgileTicketPaneView board(log.inputs(f.project));
    board.resize(1000, 400);
    // Geometry is final only after the window is shown and laid out, so the positions are read
    // after the exposure.
    board.show();
    QVERIFY(QTest::qWaitForWindowExposed(&board));
    QList<int> centres;
    for (TicketStatus status : {TicketStatus::backlog, TicketStatus::workQueue, TicketStatus::completed}) {
        auto *title = board.section(status)->findChild<QLabel *>(QStringLiteral("sectionTitleLabel"));
        QVERIFY(title);
        // Each title has its own parent, so its centre is mapped to the board before the
        // comparison. Centres are compared rather than top edges, so labels of different heights
        // could still count as lined up.
        centres.append(title->mapTo(&board, title->rect().center()).y());
    }
    QCOMPARE(centres.at(1), centres.at(0));
    QCOMPARE(centres.at(2), centres.at(0));
    // And the buttons show their symbols.
    for (const char *name : {"batchButton", "addButton"}) {
        auto *button = board.section(TicketStatus::backlog)->findChild<QToolButton *>(QLatin1String(name));
        QVERIFY2(button, name);
        QVERIFY2(!button->icon().isNull(), name);
    }
}

// Each row is one move: the start column, the target, whether the id belongs to a ticket, and the
// callback expected. Statuses travel as int, because QTest needs a metatype for a column's type.
void tst_TicketBoard::moveTicket_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("knownId");
    QTest::addColumn<QString>("callback");   // empty: none, nothing changes
    QTest::newRow("same column") << int(TicketStatus::workQueue) << int(TicketStatus::workQueue) << true << "";
    QTest::newRow("to Backlog") << int(TicketStatus::workQueue) << int(TicketStatus::backlog) << true << "backlog:T";
    QTest::newRow("to Work Queue") << int(TicketStatus::backlog) << int(TicketStatus::workQueue) << true << "queue:T";
    QTest::newRow("to Completed") << int(TicketStatus::backlog) << int(TicketStatus::completed) << true << "complete:T";
    QTest::newRow("unknown id") << int(TicketStatus::backlog) << int(TicketStatus::completed) << false << "";
}

// Makes one move and checks its effects together: the callback, the upload, the status, the date
// of change, the save and the new card. For moves that change nothing, the same steps prove that
// status and date stay as they were.
void tst_TicketBoard::moveTicket()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, knownId);
    QFETCH(QString, callback);
    AgileTicket *ticket = ticketAt(QStringLiteral("T"), 1, TicketStatus(from));
    const QDateTime before = ticket->updatedAt();
    CallbackLog log;
    auto *board = show(new AgileTicketPaneView(log.inputs(f.project)));
    QTRY_VERIFY_WITH_TIMEOUT(board->service() && board->service()->isPolling(), waitMs);
    // Cleared after the service has begun polling, so that requests from the start-up do not count
    // as the move's.
    f.server().clearRequests();

    // For the unknown-id row a fresh random id is used, which matches no ticket, while the real
    // ticket stays there to show that it was left alone.
    board->moveTicket(knownId ? ticket->id() : QUuid::createUuid(), TicketStatus(to));
    const int puts = callback.isEmpty() ? 0 : 1;
    // Compared without a wait: the callback runs inside moveTicket() itself, before the upload has
    // been answered.
    QCOMPARE(log.calls, callback.isEmpty() ? QStringList() : QStringList{callback});
    // With 0 expected this passes at once and so proves little. The check after the witness upload
    // at the end is what rules out a late PUT.
    QTRY_COMPARE_WITH_TIMEOUT(f.server().requests(QStringLiteral("PUT"), ticketRoute).size(), puts, waitMs);
    if (callback.isEmpty()) {
        QCOMPARE(ticket->status(), TicketStatus(from));
        QCOMPARE(ticket->updatedAt(), before);
    } else {
        QCOMPARE(ticket->status(), TicketStatus(to));
        QVERIFY(ticket->updatedAt() > before);
        const nlohmann::json sent = f.sentBodies(QStringLiteral("PUT"), ticketRoute).first();
        // The body carries the status as its raw text, so the enum is turned into that text for
        // the comparison.
        QCOMPARE(QString::fromStdString(sent.at("status").get<std::string>()), rawValue(TicketStatus(to)));
        QTRY_VERIFY(!f.context().hasChanges());
        QTRY_COMPARE(board->section(TicketStatus(to))->cards().size(), 1);
    }
    // And no second upload follows.
    waitForBoardUploads(board);
    // The added 1 is the witness's own PUT: 1 in all for a move without effect, 2 for a real one.
    QCOMPARE(f.server().requests(QStringLiteral("PUT"), ticketRoute).size(), puts + 1);
}

// The ticket exists on the server alone at first, so a card for it can only come from a sync.
void tst_TicketBoard::aSeededTicketAppearsAfterOnePoll()
{
    CallbackLog log;
    auto *board = show(new AgileTicketPaneView(log.inputs(f.project)));
    QTRY_VERIFY_WITH_TIMEOUT(board->service() && board->service()->isPolling(), waitMs);
    QVERIFY(board->section(TicketStatus::backlog)->cards().isEmpty());
    f.table()->seed(f.projectKey(), nlohmann::json::array({serverTicket(QUuid::createUuid(), "From the server", "Backlog")}));
    // Asks for a sync directly instead of waiting for the next poll to come round.
    test::waitFor(board->service()->syncAllProjects());
    QTRY_COMPARE(board->section(TicketStatus::backlog)->cards().size(), 1);
    QCOMPARE(board->section(TicketStatus::backlog)->cards().first()->ticket()->title(), QStringLiteral("From the server"));
    // A ticket that arrives by merging is not a move by the user, so it calls none of the
    // callbacks.
    QVERIFY(log.calls.isEmpty());
}

// A Work Queue ticket that the engine cannot carry out (no project folder)
// goes back to the Backlog with two notices, its error stored and uploaded;
// the same failure again is applied again; a board made afterwards replays nothing.
void tst_TicketBoard::failuresBecomeNoticesAndAreStored()
{
    // Starts in the Backlog, so that the move inside the loop is a real change and puts the ticket
    // into the queue.
    AgileTicket *ticket = ticketAt(QStringLiteral("T"), 1, TicketStatus::backlog);
    ChatViewModel engine;
    const ChatAgileTicketPane::Inputs inputs = paneInputs();
    auto *pane = showPane(engine, inputs);

    // The round number doubles as the expected failureEventNonce: 1 after the first failure, 2
    // after the second. The ticket and the message are the same both times, so the nonce is what
    // tells the two failures apart.
    for (int round = 1; round <= 2; ++round) {
        f.server().clearRequests();
        // Messages pile up over the rounds, so each round looks at those added after this point.
        const qsizetype before = engine.messages().size();
        // The engine lets go of the failed run after publishing its failure:
        // the next move is made once it is idle, so the ticket is queued again.
        QTRY_VERIFY_WITH_TIMEOUT(!engine.activeTicketID() && !engine.hasCurrentAIRequest(), waitMs);
        pane->board()->moveTicket(ticket->id(), TicketStatus::workQueue);
        QTRY_COMPARE_WITH_TIMEOUT(engine.failureEventNonce(), round, waitMs);
        // Waits, because the board applies the failure after the engine has published it.
        QTRY_COMPARE(ticket->status(), TicketStatus::backlog);
        const QStringList notices = texts(engine.messages().mid(before));
        QVERIFY2(notices.contains(QStringLiteral("Moved 'T' to Work Queue.")), qPrintable(notices.join('|')));
        const qsizetype backlog = notices.indexOf(QStringLiteral("Moved 'T' to Backlog."));
        const qsizetype failed = notices.indexOf(QStringLiteral("Processing failed for 'T'. Moved to Backlog."));
        // The order matters: the notice of the move comes first and the failure notice directly
        // after it. indexOf() gives -1 for an absent notice, which the first condition catches
        // before the positions are compared.
        QVERIFY2(backlog >= 0 && failed == backlog + 1, qPrintable(notices.join('|')));
        QCOMPARE(notices.count(QStringLiteral("Processing failed for 'T'. Moved to Backlog.")), 1);
        QCOMPARE(ticket->errorMessage(), engine.failedTicketMessage());
        QVERIFY(ticket->errorMessage() && !ticket->errorMessage()->isEmpty());
        // Reads the error from the server's table and gives an empty string while no error is
        // there, so the wait below can simply try again. In the second round the table may still
        // hold the first round's text.
        const auto uploadedError = [&] {
            const auto stored = f.table()->ticket(f.projectKey(), uuidText(ticket->id()));
            return stored && stored->contains("errorMessage") ? QString::fromStdString(stored->at("errorMessage").get<std::string>())
                                                              : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(uploadedError(), *ticket->errorMessage(), waitMs);
    }

    // A board made now sees the old failure as its starting value.
    const qsizetype before = engine.messages().size();
    ChatAgileTicketPane later(&engine, inputs);
    // This pane has no window around it, so the ledger is set on the pane itself, before it is
    // shown. The model context reaches it through the inputs.
    ViewEnvironment::setValue(&later, TicketChangeLedger::environmentKey, &f.ledger());
    later.show();
    // What showing starts has run: its first sync, and the calls queued meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(later.board()->service() && later.board()->service()->isPolling(), waitMs);
    QVERIFY(test::waitForQueuedCalls());
    // The engine's nonce is 2 by now. Had the new board taken that for news, it would have moved
    // the ticket again and added notices.
    QCOMPARE(engine.messages().size(), before);
}

// Reports a finished ticket to the board through setInputs(), the way a change in the engine
// reaches it, and follows the summary and the diffs into the store and the upload.
void tst_TicketBoard::completionStoresTheEnginesDiffs()
{
    AgileTicket *ticket = ticketAt(QStringLiteral("Done soon"), 1, TicketStatus::workQueue);
    // An earlier diff that the completion has to replace. Without it the test could not tell
    // replacing from adding.
    ticket->setGitDiff({new GitDiff(QUuid::createUuid(), QStringLiteral("Old.swift"), QStringLiteral("Modified"), QStringLiteral("-old"))});
    f.saveNow();
    QCOMPARE(f.context().fetch<GitDiff>().size(), 1);
    CallbackLog log;
    AgileTicketPaneView::Inputs inputs = log.inputs(f.project);
    auto *board = show(new AgileTicketPaneView(inputs));
    QTRY_VERIFY_WITH_TIMEOUT(board->service() && board->service()->isPolling(), waitMs);
    f.server().clearRequests();

    // Detached records that their maker keeps.
    QObject engine;
    const QUuid diffId = QUuid::createUuid();
    // The id is what marks the completion as new; summary and diffs are read along with it. The
    // board was made without these values, so setInputs() sees a change from none to this ticket.
    inputs.completedTicketID = ticket->id();
    inputs.completedTicketSummary = QStringLiteral("Changed the app");
    inputs.completedTicketDiffs = {new GitDiff(diffId, QStringLiteral("App.swift"), QStringLiteral("Modified"), QStringLiteral("+new"), &engine)};
    board->setInputs(inputs);

    QCOMPARE(log.calls, QStringList{"complete:Done soon"});
    QCOMPARE(ticket->status(), TicketStatus::completed);
    QCOMPARE(ticket->completionSummary(), std::optional<QString>(QStringLiteral("Changed the app")));
    QCOMPARE(ticket->gitDiff().size(), 1);
    QCOMPARE(ticket->gitDiff().first()->id(), diffId);
    QCOMPARE(ticket->gitDiff().first()->changes(), QStringLiteral("+new"));
    // Same id, different object: the board stores a copy. The original still belongs to the local
    // engine object, which deletes it at the end of the function, so the store must not hold it.
    QVERIFY(ticket->gitDiff().first() != inputs.completedTicketDiffs.first());
    QTRY_COMPARE_WITH_TIMEOUT(f.server().requests(QStringLiteral("PUT"), ticketRoute).size(), 1, waitMs);
    QTRY_VERIFY(!f.context().hasChanges());
    const QList<GitDiff *> stored = f.context().fetch<GitDiff>();
    // One record in the whole store, not just one on the ticket: the old diff was deleted rather
    // than merely detached.
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first()->id(), diffId);
    const nlohmann::json sent = f.sentBodies(QStringLiteral("PUT"), ticketRoute).first();
    // Diffs stay local, and the upload carries the summary without them.
    QVERIFY(!sent.contains("gitDiff"));
    QCOMPARE(sent.at("completionSummary").get<std::string>(), std::string("Changed the app"));

    // The same id again is no change.
    board->setInputs(inputs);
    QCOMPARE(log.calls.size(), 1);
}

// A real card's drag data dropped on the Work Queue's panel: one PUT and one
// queue entry; back to the Backlog and onto the Work Queue again adds none.
void tst_TicketBoard::dragOntoTheWorkQueueQueuesOnce()
{
    AgileTicket *ticket = ticketAt(QStringLiteral("Dragged"), 1, TicketStatus::backlog);
    ChatViewModel engine;
    const ChatAgileTicketPane::Inputs inputs = paneInputs();
    auto *pane = showPane(engine, inputs);
    AgileTicketPaneView *board = pane->board();
    // With the engine busy the ticket stays in the queue, where it can be counted. A free engine
    // would take it out at once.
    holdEngine(engine, inputs.viewModelContext);
    f.server().clearRequests();

    // Finds the ticket's card, drops its data on a column and waits for the result. The card is
    // looked up on each call, since a move gives the ticket a card in another column and the
    // earlier pointer may be gone.
    const auto dropOn = [&](TicketStatus column) {
        AgileTicketCardView *card = nullptr;
        for (TicketSectionView *section : board->findChildren<TicketSectionView *>()) {
            for (AgileTicketCardView *candidate : section->cards()) {
                if (candidate->ticket() == ticket)
                    card = candidate;
            }
        }
        QVERIFY(card);
        // The caller owns the data, and the events below only point to it, so it has to outlive
        // both.
        std::unique_ptr<QMimeData> data(card->dragMimeData());
        TicketSectionView *target = board->section(column);
        const QPoint at = target->rect().center();
        // The events are sent straight to the column, without a real drag. Qt delivers a drop only
        // to a widget that accepted the enter event, so the enter event comes first and is
        // checked.
        QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        QVERIFY(drop.isAccepted());
        // The status is waited for as well, because the drop need not have moved the ticket by the
        // time sendEvent() returns.
        QTRY_COMPARE(ticket->status(), column);
        QTRY_COMPARE(board->section(column)->cards().size(), 1);
    };

    dropOn(TicketStatus::workQueue);
    QTRY_COMPARE_WITH_TIMEOUT(f.server().requests(QStringLiteral("PUT"), ticketRoute).size(), 1, waitMs);
    QCOMPARE(engine.ticketQueue(), QList<AgileTicket *>{ticket});
    // Two rounds of out and back in. The engine still holds the entry from the first drop, so
    // coming back must not add a second one.
    for (int round = 0; round < 2; ++round) {
        dropOn(TicketStatus::backlog);
        dropOn(TicketStatus::workQueue);
    }
    QCOMPARE(engine.ticketQueue(), QList<AgileTicket *>{ticket});
    QCOMPARE(texts(engine.messages()).count(QStringLiteral("Moved 'Dragged' to Work Queue.")), 1);
    // The moves themselves upload each time: 1 for the first drop and 2 in each of the 2 rounds
    // make 5. Just the queue entry and its notice stay single.
    QTRY_COMPARE_WITH_TIMEOUT(f.server().requests(QStringLiteral("PUT"), ticketRoute).size(), 5, waitMs);

    // Once the engine is free the ticket runs, once (here it fails at once: no project folder).
    engine.cancelCurrentRequest(inputs.viewModelContext);
    QTRY_COMPARE_WITH_TIMEOUT(engine.failureEventNonce(), 1, waitMs);
    // A second run would start in a call queued by the first one's end.
    QVERIFY(test::waitForQueuedCalls());
    // One start notice and one failure show that the repeated drops led to a single run.
    QCOMPARE(texts(engine.messages()).filter(QStringLiteral("Now Processing: Dragged")).size(), 1);
    QCOMPARE(engine.failureEventNonce(), 1);
}

// Queues a ticket behind a busy engine, takes it back to the Backlog, then frees the engine. The
// ticket must neither start nor be reported as failed.
void tst_TicketBoard::aTicketMovedOutOfTheQueueIsNotRun()
{
    AgileTicket *ticket = ticketAt(QStringLiteral("Changed my mind"), 1, TicketStatus::backlog);
    ChatViewModel engine;
    const ChatAgileTicketPane::Inputs inputs = paneInputs();
    auto *pane = showPane(engine, inputs);
    holdEngine(engine, inputs.viewModelContext);
    pane->board()->moveTicket(ticket->id(), TicketStatus::workQueue);
    pane->board()->moveTicket(ticket->id(), TicketStatus::backlog);
    // Moving the ticket out does not take its entry from the engine's queue. It is when the engine
    // comes to the entry that the ticket has to be passed over.
    QCOMPARE(engine.ticketQueue().size(), 1);
    engine.cancelCurrentRequest(inputs.viewModelContext);
    // The start that empties the queue runs or drops the ticket there and then;
    // what a run would queue has run by the witness.
    QTRY_VERIFY_WITH_TIMEOUT(engine.ticketQueue().isEmpty(), waitMs);
    QVERIFY(test::waitForQueuedCalls());
    QVERIFY(texts(engine.messages()).filter(QStringLiteral("Now Processing: Changed my mind")).isEmpty());
    // A run would have failed here for want of a project folder, so a count of 0 is a second sign
    // that none took place.
    QCOMPARE(engine.failureEventNonce(), 0);
    QVERIFY(!engine.activeTicketID());
}

// Moves made while an earlier upload is out wait for their own uploads, but
// the ticket keeps the newest move meanwhile: a later move back is not lost,
// and the last upload carries it.
void tst_TicketBoard::movesWhileAnUploadIsOutAreKept()
{
    AgileTicket *ticket = ticketAt(QStringLiteral("Hurried"), 1, TicketStatus::backlog);
    CallbackLog log;
    auto *board = show(new AgileTicketPaneView(log.inputs(f.project)));
    QTRY_VERIFY_WITH_TIMEOUT(board->service() && board->service()->isPolling(), waitMs);
    f.server().clearRequests();
    // The ticket's first two PUTs are held until the test opens their gates.
    // Only this ticket's PUTs count: an upload an earlier test function left
    // under way (a pane returning its queue to the Backlog sends it detached)
    // may still land here.
    const QString ticketId = uuidText(ticket->id());
    // The id may be written in either case in the path, so the comparison ignores case.
    const auto isOurs = [ticketId](const QString &path) { return path.endsWith(ticketId, Qt::CaseInsensitive); };
    // The gates and the counter are shared pointers captured by value, so they stay alive for as
    // long as the server keeps the handler, even after this function has returned.
    auto first = std::make_shared<Gate>();
    auto second = std::make_shared<Gate>();
    // Atomic, because the handler counts in the server's thread of work while the test goes on in
    // its own.
    auto served = std::make_shared<std::atomic<int>>(0);
    f.server().setHandler(QStringLiteral("PUT"), ticketRoute, [first, second, served, ticketId](const BackendRequest &request) {
        if (request.pathParameters.value(QStringLiteral("ticketId")).compare(ticketId, Qt::CaseInsensitive) != 0)
            return BackendReply::json(200, "{}");
        // The old value numbers the request: 0 waits at the first gate, 1 at the second, and later
        // ones are answered at once.
        const int n = (*served)++;
        if (n == 0)
            first->wait();
        else if (n == 1)
            second->wait();
        return BackendReply::json(200, "{}");
    });
    // A failing check lets the held replies go rather than leave the server waiting.
    const auto release = qScopeGuard([&] { first->open = second->open = true; });
    const auto puts = [&] {
        qsizetype count = 0;
        for (const RecordedRequest &request : f.server().requests(QStringLiteral("PUT"), ticketRoute))
            count += isOurs(request.path) ? 1 : 0;
        return count;
    };

    // The first move uploads and is held at the first gate. The next two find that upload under
    // way, so theirs have to wait; puts() must not go past 1 until the gate opens.
    board->moveTicket(ticket->id(), TicketStatus::workQueue);
    QTRY_COMPARE_WITH_TIMEOUT(puts(), 1, waitMs);
    board->moveTicket(ticket->id(), TicketStatus::backlog);
    board->moveTicket(ticket->id(), TicketStatus::workQueue);
    first->open = true;
    QTRY_COMPARE_WITH_TIMEOUT(puts(), 2, waitMs);
    // The second upload is out; the ticket still shows the newest move.
    QCOMPARE(ticket->status(), TicketStatus::workQueue);
    // A fourth move, made while the second upload is held. The status has to change at once,
    // although two uploads now stand in line behind the held one.
    board->moveTicket(ticket->id(), TicketStatus::backlog);
    QCOMPARE(ticket->status(), TicketStatus::backlog);
    second->open = true;

    // Each move has its own upload, 4 in all. None is merged with another or dropped, even where a
    // later move has already undone it.
    QTRY_COMPARE_WITH_TIMEOUT(puts(), 4, waitMs);
    QCOMPARE(log.calls, (QStringList{"queue:Hurried", "backlog:Hurried", "queue:Hurried", "backlog:Hurried"}));
    // The list is in order of arrival, so after the loop this holds the body of the ticket's last
    // PUT.
    QByteArray lastBody;
    for (const RecordedRequest &request : f.server().requests(QStringLiteral("PUT"), ticketRoute)) {
        if (isOurs(request.path))
            lastBody = request.body;
    }
    const nlohmann::json last = nlohmann::json::parse(lastBody.toStdString());
    QCOMPARE(QString::fromStdString(last.at("status").get<std::string>()), rawValue(TicketStatus::backlog));
    waitForBoardUploads(board);
    // None more of the ticket once the witness's (not counted) is in.
    QCOMPARE(puts(), 4);
    QCOMPARE(ticket->status(), TicketStatus::backlog);
    QTRY_VERIFY(!f.context().hasChanges());
    QTRY_COMPARE(board->section(TicketStatus::backlog)->cards().size(), 1);
}

void tst_TicketBoard::refreshRebuildsOnlyChangedCards()
{
    // Card 0 is 1 hour old and Card 4 is 5 hours old. The Backlog runs newest first, so the cards
    // stand in the order of their numbers.
    for (int i = 0; i < 5; ++i)
        ticketAt(QStringLiteral("Card %1").arg(i), i + 1, TicketStatus::backlog);
    CallbackLog log;
    AgileTicketPaneView board(log.inputs(f.project));
    // The board is not shown: its columns build their cards when asked for them.
    const auto askForCards = [&board] {
        // These are the two columns that the move below touches. Calling cards() is done for its
        // effect of building; the result is not needed.
        for (TicketStatus status : {TicketStatus::backlog, TicketStatus::completed})
            board.section(status)->cards();
    };
    board.refresh();
    askForCards();
    // The counter covers the whole process and goes on from test to test, so the differences from
    // this value are what counts.
    const quint64 made = workCounts::of(CountedWork::ticketCards);
    // Index 2 is Card 2, from the middle of the column, so there are unchanged neighbours on both
    // sides of the gap.
    AgileTicket *moved = board.columnTickets(TicketStatus::backlog).at(2);
    board.moveTicket(moved->id(), TicketStatus::completed);
    board.refresh();
    askForCards();
    // One new card, for the moved ticket in Completed. The four left in the Backlog keep theirs; a
    // full rebuild would have made 5.
    QCOMPARE(workCounts::of(CountedWork::ticketCards) - made, quint64(1));
    // A title the merge changes re-renders its card in place.
    moved->setTitle(QStringLiteral("Renamed"));
    board.refresh();
    askForCards();
    // Still 1 since the first count, so the renaming made no card. The label's text is waited for
    // below, as it may be set a little later.
    QCOMPARE(workCounts::of(CountedWork::ticketCards) - made, quint64(1));
    QTRY_COMPARE(board.section(TicketStatus::completed)->cards().first()->findChild<ClampedLabel *>(QStringLiteral("ticketTitle"))->text(),
                 QStringLiteral("Renamed"));
}

// A board made before it is shown (the chat window's, behind its pane)
// lists and counts its columns but builds no card before it is on screen:
// then its first screen is built, for the size it has there, or when a
// column's cards are asked for.
void tst_TicketBoard::aBoardNotShownBuildsNoCards()
{
    for (int i = 0; i < 3; ++i)
        ticketAt(QStringLiteral("Open %1").arg(i), i + 1, TicketStatus::backlog);
    for (int i = 0; i < 2; ++i)
        ticketAt(QStringLiteral("Done %1").arg(i), i + 1, TicketStatus::completed);
    CallbackLog log;
    // Taken before the board is made, so that cards built in its constructor would be counted too.
    const quint64 before = workCounts::of(CountedWork::ticketCards);
    AgileTicketPaneView board(log.inputs(f.project));
    board.refresh();
    TicketSectionView *backlog = board.section(TicketStatus::backlog);
    TicketSectionView *completed = board.section(TicketStatus::completed);
    // The header already has its number, since it counts tickets and not cards.
    QCOMPARE(backlog->findChild<QLabel *>(QStringLiteral("sectionTitleLabel"))->text(), QStringLiteral("Backlog (3)"));
    QCOMPARE(titles(board.columnTickets(TicketStatus::backlog)), (QStringList{"Open 0", "Open 1", "Open 2"}));
    QCOMPARE(workCounts::of(CountedWork::ticketCards) - before, quint64(0));

    // Asking one column for its cards builds those of that column: 2 here, while the 3 of the
    // Backlog stay unbuilt.
    QCOMPARE(completed->cards().size(), 2);
    QCOMPARE(workCounts::of(CountedWork::ticketCards) - before, quint64(2));
    // Looks for card widgets directly. Calling cards() on the Backlog would build the very cards
    // that must not exist yet.
    QCOMPARE(backlog->findChildren<AgileTicketCardView *>().size(), 0);

    board.resize(1000, 400);
    board.show();
    // 2 from before plus 3 for the Backlog make 5. There is no wait after show(), so the first
    // screen has to be built during the call, not in a later turn of the event loop.
    QCOMPARE(workCounts::of(CountedWork::ticketCards) - before, quint64(5));
    QCOMPARE(backlog->findChildren<AgileTicketCardView *>().size(), 3);
    QVERIFY(!backlog->isBuilding());
}

// The store's signals refresh the board often with nothing changed (every
// poll): a column that repainted itself then drew every card on screen again.
void tst_TicketBoard::anUnchangedRefreshRepaintsNoCard()
{
    // Odd numbers go to the Backlog and even ones to Completed, which gives 3 cards in each.
    for (int i = 0; i < 6; ++i)
        ticketAt(QStringLiteral("Card %1").arg(i), i + 1, i % 2 ? TicketStatus::backlog : TicketStatus::completed);
    CallbackLog log;
    AgileTicketPaneView *board = show(new AgileTicketPaneView(log.inputs(f.project)));
    // Nothing is painted before the window is exposed, so counting paint events sooner would pass
    // without proving anything.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTRY_COMPARE(board->section(TicketStatus::backlog)->cards().size(), 3);
    QTRY_COMPARE(board->section(TicketStatus::completed)->cards().size(), 3);

    EventCounter cardPaints({QEvent::Paint}), witnessPaints({QEvent::Paint});
    for (TicketStatus status : {TicketStatus::backlog, TicketStatus::completed}) {
        // An event filter on each card counts its paint events. The cards must be the same objects
        // after the refresh, or the counter would be watching the wrong ones.
        for (AgileTicketCardView *card : board->section(status)->cards())
            card->installEventFilter(&cardPaints);
    }
    // A label beside no card: once it is painted, so is everything marked before it.
    auto *witness = board->section(TicketStatus::workQueue)->findChild<QLabel *>(QStringLiteral("sectionTitleLabel"));
    witness->installEventFilter(&witnessPaints);
    // Marks the witness label for painting and waits until that has happened. The counter is reset
    // first, so an earlier paint does not end the wait too soon.
    const auto paintWitness = [&] {
        witnessPaints.reset();
        witness->update();
        return QTest::qWaitFor([&] { return witnessPaints.count() > 0; }, waitMs);
    };
    // The first round lets the paints left over from showing the window pass. The count starts
    // after that, so what remains is the refresh alone.
    QVERIFY(paintWitness());
    cardPaints.reset();

    board->refresh();
    QVERIFY(paintWitness());
    QCOMPARE(cardPaints.count(), 0);
}

// Follows one file choice from the search to the stored selection, then a second one whose search
// fails. The index covers a small set of sources written to a temporary folder.
void tst_TicketBoard::chooseFilesSearchesAndFallsBack()
{
    QTemporaryDir folder;
    const std::shared_ptr<SemanticIndex> index = writeTopicSources(folder.path());

    AgileTicket *ticket = ticketAt(QStringLiteral("Fix login"), 1, TicketStatus::backlog);
    ticket->setSummary(QStringLiteral("The session password form"));
    // The ticket starts with a file other than the one the search should put first, so the
    // preselection and the search result can be told apart.
    ticket->setAssociatedFilesArray({QUrl::fromLocalFile(folder.filePath(QStringLiteral("Music.swift")))});
    CallbackLog log;
    AgileTicketPaneView::Inputs inputs = log.inputs(f.project);
    inputs.vectorIndex = index;
    inputs.fileMap = index->fileMap();
    auto *board = show(new AgileTicketPaneView(inputs));
    f.server().clearRequests();

    board->chooseFiles(ticket);
    // The selection is there at once, taken from the ticket's own files. The chooser itself opens
    // later, when the search has its answer.
    QCOMPARE(board->fileSelection(), QSet<QUrl>{QUrl::fromLocalFile(folder.filePath(QStringLiteral("Music.swift")))});
    QTRY_VERIFY_WITH_TIMEOUT(board->fileChooser(), waitMs);
    const auto embedded = f.server().lastRequest(QStringLiteral("POST"), QStringLiteral("/v1/embeddings"));
    QVERIFY(embedded);
    // The text sent for embedding is the title, the main file and the summary, joined by blank
    // lines.
    QCOMPARE(QString::fromStdString(nlohmann::json::parse(embedded->body.toStdString()).at("input").get<std::string>()),
             QStringLiteral("Fix login\n\nMain File: App.swift\n\nThe session password form"));
    const QList<AgileTicketPaneView::Hit> hits = board->fileHits();
    QVERIFY(!hits.isEmpty());
    QCOMPARE(hits.first().url.fileName(), QStringLiteral("Login.swift"));
    // Hits come nearest first. Equal distances are allowed, hence the <= between neighbours.
    for (int i = 1; i < hits.size(); ++i)
        QVERIFY(hits[i - 1].distance <= hits[i].distance);
    maybeSaveScreenshot(board->fileChooser(), QStringLiteral("board-file-chooser.png"));

    // Confirm stores the selection of that moment and uploads it.
    auto *list = board->fileChooser()->findChild<QListWidget *>(QStringLiteral("attachmentsList"));
    // Goes through the check boxes as a user would: Login.swift on, the rest off, including the
    // preselected Music.swift.
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem *item = list->item(i);
        item->setCheckState(item->text() == QLatin1String("Login.swift") ? Qt::Checked : Qt::Unchecked);
    }
    const QSet<QUrl> chosen{QUrl::fromLocalFile(folder.filePath(QStringLiteral("Login.swift")))};
    // The board follows the check boxes straight away, before the confirmation.
    QCOMPARE(board->fileSelection(), chosen);
    QTest::mouseClick(board->fileChooser()->findChild<QPushButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
    QCOMPARE(ticket->associatedFilesArray(), QList<QUrl>(chosen.cbegin(), chosen.cend()));
    QTRY_COMPARE_WITH_TIMEOUT(f.server().requests(QStringLiteral("PUT"), ticketRoute).size(), 1, waitMs);
    QTRY_VERIFY(!board->fileChooser());

    // A failing search falls back to the files the board knows.
    AgileTicket *failing = ticketAt(QStringLiteral("embedfault:http-500"), 2, TicketStatus::backlog);
    failing->setAssociatedFilesArray({QUrl::fromLocalFile(QStringLiteral("/p/zeta.swift"))});
    board->chooseFiles(failing);
    QTRY_VERIFY_WITH_TIMEOUT(board->fileChooser(), waitMs);
    QStringList names;
    for (const auto &hit : board->fileHits()) {
        names.append(hit.url.fileName());
        // These files were not ranked by a search, so they carry a distance of 0.
        QCOMPARE(hit.distance, 0.0f);
    }
    // One file from each ticket, in order of name. Music.swift is not listed, because the
    // confirmation above replaced it on the first ticket.
    QCOMPARE(names, (QStringList{"Login.swift", "zeta.swift"}));
    board->cancelFileChoice();
}

// Opens the chooser for two tickets in quick succession, with the answers arriving in the opposite
// order. The late answer to the first must not take over the chooser of the second.
void tst_TicketBoard::twoQuickChoosersKeepTheirOwn()
{
    // Both searches fail; the first one's answer comes last.
    f.server().setHandler(QStringLiteral("POST"), QStringLiteral("/v1/embeddings"), [](const BackendRequest &request) {
        // The title is in the request's body, which tells the two searches apart: 100 ms for the
        // second ticket, 600 ms for the first and for the witness request below.
        std::this_thread::sleep_for(request.body.contains("Second") ? 100ms : 600ms);
        return BackendReply::json(500, "{}");
    });
    AgileTicket *first = ticketAt(QStringLiteral("First"), 2, TicketStatus::backlog);
    first->setAssociatedFilesArray({QUrl::fromLocalFile(QStringLiteral("/p/first.swift"))});
    AgileTicket *second = ticketAt(QStringLiteral("Second"), 1, TicketStatus::backlog);
    second->setAssociatedFilesArray({QUrl::fromLocalFile(QStringLiteral("/p/second.swift"))});
    CallbackLog log;
    AgileTicketPaneView::Inputs inputs = log.inputs(f.project);
    inputs.vectorIndex = SemanticIndex::make(nullptr);   // never reached: the query's embedding fails
    auto *board = show(new AgileTicketPaneView(inputs));
    board->chooseFiles(first);
    board->chooseFiles(second);
    QTRY_VERIFY_WITH_TIMEOUT(board->fileChooser(), waitMs);
    // The first search's answer is in once an embedding request of ours, sent
    // after both searches' and answered as slowly as the first, has its answer;
    // what the search makes of it is a queued call.
    QTRY_COMPARE_WITH_TIMEOUT(f.server().requests(QStringLiteral("POST"), QStringLiteral("/v1/embeddings")).size(), 2, waitMs);
    QNetworkAccessManager network;
    // The body has no "Second" in it, so this request takes the slow 600 ms. Sent after both
    // searches have reached the server, it is answered after the first one.
    std::unique_ptr<QNetworkReply> witness(
        network.post(QNetworkRequest(QUrl(f.server().baseUrl() + QStringLiteral("/v1/embeddings"))), QByteArray("{}")));
    QSignalSpy answered(witness.get(), &QNetworkReply::finished);
    QVERIFY(answered.wait(waitMs));
    QVERIFY(test::waitForQueuedCalls());
    // Had the late answer been used, the chooser would now belong to the first ticket and the
    // confirmation would write to that one.
    QCOMPARE(board->fileChooserTicket(), second);
    QCOMPARE(board->fileSelection(), QSet<QUrl>{QUrl::fromLocalFile(QStringLiteral("/p/second.swift"))});
    board->confirmFileChoice();
    QCOMPARE(second->associatedFilesArray(), QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/p/second.swift"))});
    // Unchanged: confirming wrote the selection to the second ticket alone.
    QCOMPARE(first->associatedFilesArray(), QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/p/first.swift"))});
}

// Calls the fallback list directly, without a search or a shown board, once without and once with
// a project.
void tst_TicketBoard::fallbackWithoutProject()
{
    CallbackLog log;
    AgileTicketPaneView board(log.inputs(nullptr));
    const QList<AgileTicketPaneView::Hit> hits = board.fallbackFileHits({QUrl::fromLocalFile(QStringLiteral("/p/zz.swift"))});
    // The file handed in plus 26 demo files. The same call with a project gives just the 1.
    QCOMPARE(hits.size(), 27);
    QStringList names;
    // Lower case, so that the order is checked without regard to upper and lower case, as a file
    // list is read.
    for (const auto &hit : hits)
        names.append(QFileInfo(hit.url.path()).fileName().toLower());
    QStringList sorted = names;
    std::stable_sort(sorted.begin(), sorted.end());
    QCOMPARE(names, sorted);
    QVERIFY(AgileTicketPaneView::demoFileURLs().contains(
        QUrl::fromLocalFile(QDir::temp().filePath(QStringLiteral("AgileTicketDemo/Networking/Client.swift")))));

    // With a project: no demo names.
    AgileTicketPaneView withProject(log.inputs(f.project));
    QCOMPARE(withProject.fallbackFileHits({QUrl::fromLocalFile(QStringLiteral("/p/zz.swift"))}).size(), 1);
}

// The Work Queue status that auto-enqueue gives a created ticket is saved and
// uploaded, so the next merge does not put it back.
void tst_TicketBoard::createdTicketWithAutoEnqueueIsSaved()
{
    CallbackLog log;
    auto *board = show(new AgileTicketPaneView(log.inputs(f.project)));
    QTRY_VERIFY_WITH_TIMEOUT(board->service() && board->service()->isPolling(), waitMs);
    // Created while auto-enqueue is still off, as init() left it, so the ticket is in the Backlog
    // on both sides before the step under test.
    AgileTicket *created = test::waitFor(board->service()->createTicket(
        f.project, QStringLiteral("New"), QString(), QStringLiteral("Me"), std::nullopt, QStringLiteral("Unassigned"),
        std::nullopt, TicketStatus::backlog, QUrl::fromLocalFile(QStringLiteral("/p/N.swift")), QSet<QUrl>()));
    // Switched on only now, so that the change of status is the doing of createSheetSaved() and
    // not of the creation.
    UserDefaults::standard().setValue(AgileTicketService::autoEnqueueKey, true);
    f.server().clearRequests();
    board->createSheetSaved(created);
    QCOMPARE(log.calls, QStringList{"queue:New"});
    QCOMPARE(created->status(), TicketStatus::workQueue);
    // Reads the status from the server's own table, which shows that the upload arrived and was
    // applied, not just that the board sent it.
    const auto storedStatus = [&] {
        return f.table()->ticket(f.projectKey(), uuidText(created->id()))->at("status").get<std::string>();
    };
    QTRY_COMPARE_WITH_TIMEOUT(storedStatus(), std::string("Work Queue"), waitMs);
    QTRY_VERIFY(!f.context().hasChanges());
}

// Runs the batch generator from choosing a tag to the filled queue: three tagged files become
// three tickets, which are posted, stored in the project and queued in the engine.
void tst_TicketBoard::generatedTicketsAreStoredAndQueued()
{
    UserDefaults::standard().setValue(AgileTicketService::autoEnqueueKey, true);
    ChatViewModel engine;
    const ChatAgileTicketPane::Inputs inputs = paneInputs();
    auto *pane = showPane(engine, inputs);
    AgileTicketPaneView *board = pane->board();
    // The engine is kept busy so that the three tickets stay in the queue together and can be
    // counted there.
    holdEngine(engine, inputs.viewModelContext);
    f.server().clearRequests();

    // Three files of the project carry one tag: one ticket each.
    QList<ProjectFile *> files;
    // The project is each file's parent, and the files are inserted into the context before the
    // tag that refers to them is saved.
    for (const QString &name : {QStringLiteral("One.swift"), QStringLiteral("Two.swift"), QStringLiteral("Three.swift")}) {
        auto *file = new ProjectFile(QUuid::createUuid(), name, f.project->urlString() + name, std::nullopt);
        file->setParent(f.project);
        f.context().insert(file);
        files.append(file);
    }
    auto *tag = new FileTag(QStringLiteral("core"));
    tag->setFiles(files);
    f.context().insert(tag);
    f.saveNow();

    board->openBatchGenerator();
    auto *sheet = qobject_cast<AgileTicketGeneratorSheet *>(board->openSheet());
    QVERIFY(sheet);
    // The tag list is filled after the sheet has opened, so the row can be looked up only when the
    // loading is over.
    QTRY_VERIFY(!sheet->isLoading());
    const QWidget *singleTagPage = sheet->findChild<QWidget *>(QStringLiteral("singleTagPage"));
    const QModelIndex row = test::tagRow(singleTagPage, QStringLiteral("core"));
    QVERIFY(row.isValid());
    test::clickTagRow(singleTagPage, row);
    QTest::mouseClick(sheet->findChild<QPushButton *>(QStringLiteral("generateButton")), Qt::LeftButton);

    QTRY_COMPARE_WITH_TIMEOUT(engine.ticketQueue().size(), 3, waitMs);
    QCOMPARE(f.server().requests(QStringLiteral("POST"), ticketListRoute).size(), 3);
    QSet<std::string> creators;
    for (const nlohmann::json &posted : f.sentBodies(QStringLiteral("POST"), ticketListRoute)) {
        // The tickets are posted as Work Queue from the start, as auto-enqueue is on.
        QCOMPARE(posted.at("status").get<std::string>(), std::string("Work Queue"));
        creators.insert(posted.at("creator").get<std::string>());
        QVERIFY(posted.contains("assignee"));
    }
    // Three different creators for three tickets: the generator does not give the whole batch one
    // name.
    QCOMPARE(creators.size(), 3);
    QCOMPARE(f.project->tickets().size(), 3);
    // The sheet closes by itself once the batch is done.
    QTRY_VERIFY(!board->openSheet());
    // Ends the held turn instead of leaving it open when the engine goes out of scope.
    engine.cancelCurrentRequest(inputs.viewModelContext);
}

void tst_TicketBoard::backlogCardsFitTheirColumn_data()
{
    // The board spans the workspace's right pane; the narrowest is as narrow
    // as its columns' headers let it be (width 0 here), the widest most of a
    // 2560-point screen.
    QTest::addColumn<QSize>("size");
    QTest::newRow("narrowest") << QSize(0, 420);
    QTest::newRow("1440 wide") << QSize(1130, 520);
    QTest::newRow("2560 wide") << QSize(2240, 900);
}

// Shows one plain and one crowded card at each width and checks that neither is cut off and that
// both buttons can still be clicked.
void tst_TicketBoard::backlogCardsFitTheirColumn()
{
    QFETCH(QSize, size);
    AgileTicket *plain = ticketAt(QStringLiteral("Tidy"), 1, TicketStatus::backlog);
    AgileTicket *busy = ticketAt(QStringLiteral("Cache network images with a much longer title that wraps and is cut"), 2,
                                 TicketStatus::backlog);
    // Long names, an error, two files and a new file request fill as many rows of the card as
    // possible, since a row that does not shrink would push the card past its column.
    busy->setCreator(QStringLiteral("Augusta Ada King, Countess of Lovelace"));
    busy->setAssignee(QStringLiteral("Charles Babbage of the Analytical Engine"));
    busy->setErrorMessage(QStringLiteral("Build failed: error: cannot find 'imageCache' in scope"));
    busy->setAssociatedFilesArray({QUrl::fromLocalFile(QStringLiteral("/p/Sources/ImageCacheController.swift")),
                                   QUrl::fromLocalFile(QStringLiteral("/p/Sources/NetworkImageLoader.swift"))});
    busy->setNewFileRequests({QUrl::fromLocalFile(QStringLiteral("/p/Sources/DiskImageStore.swift"))});
    f.saveNow();
    CallbackLog log;
    auto *board = show(new AgileTicketPaneView(log.inputs(f.project)));
    // Without margins the board is as wide as the window, so the widths below can be compared
    // directly.
    m_window->layout()->setContentsMargins(0, 0, 0, 0);
    m_window->resize(size);   // no narrower than the layout allows
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTRY_COMPARE(board->width(), m_window->width());
    // With width 0 the layout decides how narrow the window gets, so there is no exact number to
    // expect; it has to stay under 700.
    QVERIFY(size.width() > 0 ? board->width() == size.width() : board->width() < 700);
    TicketSectionView *backlog = board->section(TicketStatus::backlog);
    QTRY_COMPARE(backlog->cards().size(), 2);
    // Lets layout events still waiting be handled, so that the cards are measured at their final
    // size.
    QCoreApplication::processEvents();
    QCOMPARE(cardsCutOff(backlog), QStringList());
    for (AgileTicketCardView *card : backlog->cards()) {
        // Each button still opens its ticket.
        QTest::mouseClick(card->findChild<QToolButton *>(QStringLiteral("openTicketButton")), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<CreateAgileTicketSheet *>(board->openSheet()));
        // The sheet is closed before the next card's turn, so that the next check cannot pass on a
        // sheet left open by this one.
        board->editSheetCancelled();
        QTRY_VERIFY(!board->openSheet());
    }
    QVERIFY(plain && busy);
}

// The focus column names the widget that gets the key. Ctrl+T opens the sheet from the board and
// the composer, while the code editor uses the key for itself.
void tst_TicketBoard::controlKeyTOpensTheCreateSheet_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("opensSheet");
    QTest::newRow("in the board") << "board" << true;
    QTest::newRow("after typing in the composer") << "composer" << true;
    QTest::newRow("in the code editor") << "editor" << false;
}

// Places a composer and a code editor beside the board in one window, sends Ctrl+T to one of the
// three and then looks at all of them.
void tst_TicketBoard::controlKeyTOpensTheCreateSheet()
{
    QFETCH(QString, focus);
    QFETCH(bool, opensSheet);
    CallbackLog log;
    auto *board = show(new AgileTicketPaneView(log.inputs(f.project)));
    auto *composer = new QPlainTextEdit(m_window.get());
    auto *editor = new CodeTextView(m_window.get());
    editor->setText(QStringLiteral("first\nsecond\n"));
    m_window->layout()->addWidget(composer);
    m_window->layout()->addWidget(editor);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // The Backlog column stands for the board; the other two rows replace it below.
    QWidget *target = board->section(TicketStatus::backlog);
    if (focus == "composer") {
        target = composer;
        composer->setFocus();
        // Typing first shows that the shortcut works even when the composer has focus and text in
        // it.
        QTest::keyClicks(composer, QStringLiteral("hello"));
    } else if (focus == "editor") {
        target = editor;
        editor->setFocus();
        editor->setCursorPosition(1, 0);
    } else {
        target->setFocus();
    }
    QTest::keyClick(target, Qt::Key_T, Qt::ControlModifier);
    // Checked without a wait, as the sheet opens while the key is being handled. The cast also
    // makes sure that it is the create sheet and not some other.
    QCOMPARE(bool(qobject_cast<CreateAgileTicketSheet *>(board->openSheet())), opensSheet);
    // The editor swapped its two lines instead; the composer kept its text.
    QCOMPARE(editor->text(), QString(focus == "editor" ? "second\nfirst\n" : "first\nsecond\n"));
    QCOMPARE(composer->toPlainText(), QString(focus == "composer" ? "hello" : ""));
    if (opensSheet) {
        // Closed again here, so that the click on the button below has to open a new sheet.
        board->createSheetCancelled();
        QTRY_VERIFY(!board->openSheet());
    }
    // The board's own button does the same.
    QTest::mouseClick(board->section(TicketStatus::backlog)->findChild<QToolButton *>(QStringLiteral("addButton")), Qt::LeftButton);
    QTRY_VERIFY(qobject_cast<CreateAgileTicketSheet *>(board->openSheet()));
}

// Fills the board with twelve varied tickets and shows it in a light and a dark palette. The
// checks on the content run whether or not a picture is saved.
void tst_TicketBoard::screenshots()
{
    const QStringList names{"Add onboarding screens", "Cache network images with a much longer title that has to wrap onto a second line and then be cut",
                            "Validate the sign-up form", "Support dark mode", "Fix crash on empty search", "Add pull to refresh",
                            "Refactor networking", "Write release notes", "Localise settings", "Speed up launch",
                            "Accessibility labels", "Crash reporter"};
    const QList<TicketStatus> statuses{TicketStatus::backlog, TicketStatus::workQueue, TicketStatus::completed};
    QUuid active;
    for (int i = 0; i < names.size(); ++i) {
        // i % 3 deals the twelve tickets out evenly, 4 to each column. The age grows with i, so no
        // two tickets share a date.
        AgileTicket *ticket = ticketAt(names[i], i + 1, statuses[i % 3]);
        ticket->setAssociatedFilesArray({QUrl::fromLocalFile("/p/Sources/File" + QString::number(i) + ".swift"),
                                         QUrl::fromLocalFile(QStringLiteral("/p/Sources/Shared.swift"))});
        // True for 0, 4 and 8, which gives the three error chips checked below, one in each
        // column.
        if (i % 4 == 0)
            ticket->setErrorMessage(QStringLiteral("Build failed: error: cannot find 'x' in scope"));
        if (i == 5)
            ticket->setNewFileRequests({QUrl::fromLocalFile(QStringLiteral("/p/Sources/New.swift"))});
        // Ticket 1 goes to the Work Queue with 4, 7 and 10 and is the newest of them. Oldest first
        // would put it last, so finding it at the top shows that the active ticket is moved up.
        if (i == 1)
            active = ticket->id();
    }
    f.saveNow();
    for (const char *scheme : {"light", "dark"}) {
        // Starts from the style's own palette in each round, so the dark colours do not build on
        // those of an earlier round.
        QPalette palette = QApplication::style()->standardPalette();
        if (QByteArray(scheme) == "dark") {
            palette.setColor(QPalette::Window, QColor(0x1e, 0x1f, 0x22));
            palette.setColor(QPalette::Base, QColor(0x2b, 0x2d, 0x30));
            palette.setColor(QPalette::WindowText, Qt::white);
            palette.setColor(QPalette::Text, Qt::white);
            palette.setColor(QPalette::Button, QColor(0x2b, 0x2d, 0x30));
            palette.setColor(QPalette::ButtonText, Qt::white);
            palette.setColor(QPalette::PlaceholderText, QColor(0xa0, 0xa0, 0xa0));
            palette.setColor(QPalette::Mid, QColor(0x55, 0x55, 0x55));
        }
        // Set before the board is made, so the widgets are created with these colours.
        QApplication::setPalette(palette);
        CallbackLog log;
        AgileTicketPaneView::Inputs inputs = log.inputs(f.project);
        inputs.activeTicketID = active;
        auto *board = show(new AgileTicketPaneView(inputs));
        board->refresh();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QCoreApplication::processEvents();
        // What the picture shows: four cards a column, each whole inside it;
        // the running ticket heads the Work Queue with the only spinner; the
        // three failed tickets carry their error chip, the one with a file to
        // make its row; the long title is cut at two lines.
        QStringList headers;
        for (TicketStatus status : statuses) {
            TicketSectionView *section = board->section(status);
            headers.append(section->findChild<QLabel *>(QStringLiteral("sectionTitleLabel"))->text());
            QCOMPARE(section->cards().size(), 4);
            QCOMPARE(cardsCutOff(section), QStringList());
        }
        QCOMPARE(headers, (QStringList{"Backlog (4)", "Work Queue (4)", "Completed (4)"}));
        const QList<QWidget *> spinners = board->findChildren<QWidget *>(QStringLiteral("processingChip"));
        QCOMPARE(spinners.size(), 1);
        QVERIFY(board->section(TicketStatus::workQueue)->cards().first()->isAncestorOf(spinners.first()));
        QCOMPARE(board->section(TicketStatus::workQueue)->cards().first()->ticket()->id(), active);
        QCOMPARE(board->findChildren<QWidget *>(QStringLiteral("errorTagChip")).size(), 3);
        QCOMPARE(board->findChildren<QWidget *>(QStringLiteral("newFilesRow")).size(), 1);
        for (const ClampedLabel *title : board->findChildren<ClampedLabel *>(QStringLiteral("ticketTitle")))
            QVERIFY2(title->height() <= 2 * title->fontMetrics().lineSpacing() + 2, qPrintable(title->text()));
        maybeSaveScreenshot(m_window.get(), QStringLiteral("board-%1.png").arg(QLatin1String(scheme)));
        // The board goes before the palette changes for the next round, so each picture comes from
        // a newly built one.
        m_window.reset();
    }
    // The palette belongs to the application and would otherwise stay dark for whatever runs after
    // this function.
    QApplication::setPalette(QApplication::style()->standardPalette());
}

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// here as well, after the class.
DOVERAZ_TEST_MAIN(tst_TicketBoard)
#include "tst_TicketBoard.moc"
