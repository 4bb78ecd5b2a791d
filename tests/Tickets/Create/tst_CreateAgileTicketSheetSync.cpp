// The ticket sheet with the real ticket service, store and test backend:
// creating, editing, deleting, the context search over a small real index,
// and the board's new-ticket action, each done through the sheet's controls.

#include "Doveraz/Account/AuthenticationManager.h"
#include "Doveraz/Index/EmbeddingsClient.h"
#include "Doveraz/Index/SemanticIndex.h"
#include "Doveraz/Tickets/Board/AgileTicketPaneView.h"
#include "Doveraz/Tickets/Board/TicketSectionView.h"
#include "Doveraz/Tickets/Create/CreateAgileTicketSheet.h"
#include "Doveraz/Workspace/FileChooserSheet.h"
#include "Platform/Foundation/Console.h"
#include "Platform/UI/ViewAnimation.h"
#include "Platform/UI/ViewEnvironment.h"
#include "Tickets/TicketFixture.h"
#include "Tickets/TopicSources.h"
#include "support/Screenshot.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>
#include <QSemaphore>
#include <QVBoxLayout>

using namespace doveraz;
using namespace doveraz::test;

namespace {

// An upper limit for the polling waits, in milliseconds. The QTRY macros return as soon as their
// condition holds, so the 20 seconds are spent only when a test is about to fail.
constexpr int waitMs = 20000;

// Looks among the direct children alone, because names are not unique further down: the file
// chooser has a "cancelButton" as well as the sheet. A button moved into a nested container would
// no longer be found, and the result would be null.
QPushButton *footerButton(QWidget *sheet, const char *name)
{
    return sheet->findChild<QPushButton *>(QLatin1String(name), Qt::FindDirectChildrenOnly);
}

} // namespace

// Each case builds Inputs, opens a sheet in a fresh window, drives it by finding controls through
// their object names, and then compares three places: the ticket objects in memory, the store, and
// the requests the test server recorded. The index, its source folder and the server are set up
// once, while the window and the authentication manager belong to one run of a test. Members are
// destroyed in reverse order of declaration, so the window goes before the manager it refers to,
// and both go before the fixture.
class tst_CreateAgileTicketSheetSync : public QObject
{
    Q_OBJECT

    TicketFixture f;
    // Holds the source files that the index and the file URLs point to, so it has to stay for the
    // whole run. QTemporaryDir removes the folder when it is destroyed.
    QTemporaryDir m_sources;
    std::shared_ptr<SemanticIndex> m_index;
    // The window's environment gets this as a raw pointer, so it has to outlive the window.
    std::unique_ptr<AuthenticationManager> m_auth;
    std::unique_ptr<QWidget> m_window;

    // Turns a name relative to the sources folder into a file URL. The file need not exist, which
    // is why the same helper also gives the expected URLs of requested new files such as
    // "Views/LoginForm.swift".
    QUrl source(const QString &name) const { return QUrl::fromLocalFile(m_sources.filePath(name)); }

    // A window with the store's context and a session in its environment.
    QWidget *window()
    {
        // Assigning the new window destroys the previous one together with any sheet still
        // parented to it. A sheet pointer from an earlier openSheet() call in the same test is
        // therefore dead after the next call.
        m_window = std::make_unique<QWidget>();
        ViewEnvironment::setValue(m_window.get(), ViewEnvironment::modelContextKey, &f.context());
        ViewEnvironment::setValue(m_window.get(), TicketChangeLedger::environmentKey, &f.ledger());
        ViewEnvironment::setValue(m_window.get(), AuthenticationManager::environmentKey, m_auth.get());
        // The sheets don't go into this layout; the board test adds its view through it.
        new QVBoxLayout(m_window.get());
        m_window->resize(1100, 750);
        m_window->show();
        return m_window.get();
    }

    // The window is made while the constructor's arguments are evaluated, so its environment is
    // complete before the sheet gets it as parent. The sheet belongs to that window and also
    // deletes itself on closing, so tests that look at it after it may have gone hold it in a
    // QPointer.
    CreateAgileTicketSheet *openSheet(CreateAgileTicketSheet::Inputs inputs)
    {
        auto *sheet = new CreateAgileTicketSheet(std::move(inputs), window());
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
        return sheet;
    }

    // No ticketToEdit is set, which is what separates creating from the editing tests. A null
    // service is a valid input and selects the path where the ticket is made without the server.
    CreateAgileTicketSheet::Inputs newTicketInputs(AgileTicketService *service)
    {
        CreateAgileTicketSheet::Inputs inputs;
        inputs.vectorIndex = m_index;
        inputs.fileMap = m_index->fileMap();
        inputs.service = service;
        inputs.project = f.project;
        return inputs;
    }

    // Opens the chooser as "Choose…" does, picks the main file by name and confirms.
    void chooseMainFile(CreateAgileTicketSheet *sheet, const QString &name)
    {
        // Goes through the real controls so that the chooser's own wiring is tested too. The
        // chooser is waited for, since it need not be there when the click returns.
        QTest::mouseClick(sheet->findChild<QPushButton *>(QStringLiteral("chooseMainFileButton")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(sheet->fileChooser(), waitMs);
        auto *list = sheet->fileChooser()->findChild<QListWidget *>(QStringLiteral("mainFileList"));
        QVERIFY(list);
        // Exactly one row may match, otherwise the click below could pick a different file of the
        // same name.
        const QList<QListWidgetItem *> items = list->findItems(name, Qt::MatchExactly);
        QCOMPARE(items.size(), 1);
        // Item views take mouse events on their viewport, and visualItemRect() is given in
        // viewport coordinates, so the click must go there and not to the list itself.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(items.first()).center());
        // The choice reaches the sheet on the click, before the chooser is confirmed. After
        // confirming, the main file is also among the associated files.
        QCOMPARE(sheet->mainFile(), std::optional<QUrl>(source(name)));
        QTest::mouseClick(sheet->fileChooser()->findChild<QPushButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
        QTRY_VERIFY(!sheet->fileChooser());
        QVERIFY(sheet->associatedFiles().contains(source(name)));
    }

    // Leaving out the summary clears that field instead of keeping its text. The second search in
    // contextSearch() relies on this: its query must not carry the summary of the first.
    void fill(CreateAgileTicketSheet *sheet, const QString &title, const QString &summary = {})
    {
        sheet->findChild<QLineEdit *>(QStringLiteral("ticketTitleField"))->setText(title);
        sheet->findChild<QPlainTextEdit *>(QStringLiteral("ticketSummaryField"))->setPlainText(summary);
    }

    // Takes a path relative to the sources folder: "Views/LoginForm.swift" ends up on the ticket
    // as the URL that source() gives for the same text.
    void addNewFile(CreateAgileTicketSheet *sheet, const QString &path)
    {
        sheet->findChild<QLineEdit *>(QStringLiteral("newFilePathField"))->setText(path);
        QTest::mouseClick(sheet->findChild<QPushButton *>(QStringLiteral("addNewFileButton")), Qt::LeftButton);
    }

    // An empty result means that no message is showing, even if the label still holds an old text.
    // isVisible() is also false while a parent is hidden, so this works only because window()
    // shows its widget.
    QString bannerText(QWidget *sheet) const
    {
        auto *banner = sheet->findChild<QFrame *>(QStringLiteral("errorBanner"));
        return banner && banner->isVisible() ? sheet->findChild<QLabel *>(QStringLiteral("ticketSheetError"))->text()
                                             : QString();
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Qt Test pairs this with the function of the same name without "_data" and runs that one once
    // for each row, with init() and cleanup() around every run.
    void createThroughService_data();
    void createThroughService();
    void newFileRequestsAreStoredAtOnce();
    void closedWhileUploadingTheTicketKeepsItsRequests();
    void createWithoutService();
    void failedEditSyncKeepsTheSheetOpen();
    void failedEditIsSentWithTheNextSync_data();
    void failedEditIsSentWithTheNextSync();
    void editWithoutProjectSendsNothing();
    void failedDeleteKeepsTheSheetOpen_data();
    void failedDeleteKeepsTheSheetOpen();
    void contextSearch();
    void boardNewTicketWithChosenMainFile();
};

void tst_CreateAgileTicketSheetSync::initTestCase()
{
    ViewAnimation::setEnabled(false);
    // The server is started before its address is read, and the address and the key are stored
    // before the index is built. Keep this order when adding steps.
    f.start();
    UserDefaults::standard().setValue(QLatin1String(EmbeddingsClient::baseUrlSetting), f.server().baseUrl());
    // The write is asynchronous; waiting here makes sure the key is stored before anything below
    // can ask for it.
    test::waitFor(CredentialStore::shared()->write(QLatin1String(EmbeddingsClient::apiKeyName), "sk-sheet"));
    m_index = writeTopicSources(m_sources.path());
    // A failure here makes Qt Test skip the test functions, so they can use m_index without
    // checking it.
    QVERIFY(m_index);
}

void tst_CreateAgileTicketSheetSync::init()
{
    f.reset();
    // Stored again after the reset, so each run starts with the server's current address whatever
    // the reset or an earlier test left behind.
    UserDefaults::standard().setValue(QLatin1String(EmbeddingsClient::baseUrlSetting), f.server().baseUrl());
    // Off by default for each run; createThroughService() sets its own value from the row
    // afterwards.
    UserDefaults::standard().setValue(AgileTicketService::autoEnqueueKey, false);
    m_auth = std::make_unique<AuthenticationManager>();
}

// Also runs after a failed check, so it takes down sheets that a test left open. The window goes
// first because its environment points at the authentication manager and at the fixture's context
// and ledger, and the fixture is finished last.
void tst_CreateAgileTicketSheetSync::cleanup()
{
    m_window.reset();
    m_auth.reset();
    f.finish();
}

void tst_CreateAgileTicketSheetSync::createThroughService_data()
{
    // The rows come from the shared fixture code and pair an auto-enqueue setting with the status
    // a new ticket should then get.
    addAutoEnqueueRows();
}

void tst_CreateAgileTicketSheetSync::createThroughService()
{
    QFETCH(QVariant, autoEnqueue);
    QFETCH(QString, status);
    // Set before the service is constructed, so the row's value applies whether the service reads
    // it then or only when a ticket is made.
    setAutoEnqueue(autoEnqueue);
    AgileTicketService service(f.ledger());
    // QPointers turn null when their ticket is deleted, so the checks after the loop also prove
    // that the first ticket survived its sheet and window being replaced.
    QList<QPointer<AgileTicket>> created;
    for (const QString &title : {QStringLiteral("Fix login"), QStringLiteral("Tune rockets")}) {
        CreateAgileTicketSheet::Inputs inputs = newTicketInputs(&service);
        inputs.onCreate = [&](AgileTicket *ticket) { created.append(ticket); };
        CreateAgileTicketSheet *sheet = openSheet(inputs);
        fill(sheet, title, QStringLiteral("Some context"));
        chooseMainFile(sheet, title.startsWith(QLatin1String("Fix")) ? QStringLiteral("Login.swift") : QStringLiteral("Rockets.swift"));
        // Makes the wait below count from the current size: the first round waits for 1 ticket,
        // the second for 2.
        const int before = created.size();
        QTest::mouseClick(footerButton(sheet, "saveButton"), Qt::LeftButton);
        // Saving must still be going on when the click returns, so the result has to be waited
        // for.
        QVERIFY(sheet->isSaving());
        QTRY_COMPARE_WITH_TIMEOUT(created.size(), before + 1, waitMs);
        QVERIFY(!sheet->isSaving());
    }
    QCOMPARE(created.size(), 2);
    // Two tickets with a creator id and an assignee id each give 4 distinct values. If, say, both
    // tickets shared one creator id, the set would hold only 3.
    QSet<QUuid> ids;
    for (const QPointer<AgileTicket> &ticket : created) {
        QVERIFY(ticket);
        QCOMPARE(rawValue(ticket->status()), status);
        QCOMPARE(ticket->parent(), f.project.data());
        QCOMPARE(ticket->creator(), CreateAgileTicketSheet::defaultCreatorName);
        QCOMPARE(ticket->assignee(), QStringLiteral("Unassigned"));
        QVERIFY(ticket->creatorId() && ticket->assigneeId());
        ids << *ticket->creatorId() << *ticket->assigneeId();
    }
    QCOMPARE(ids.size(), 4);   // every id made afresh
    // The status is compared in the uploaded bodies as well as on the local tickets, so a ticket
    // that is right here but was sent with another status fails.
    const QList<nlohmann::json> posted = f.sentBodies(QStringLiteral("POST"), ticketListRoute);
    QCOMPARE(posted.size(), 2);
    for (const nlohmann::json &body : posted)
        QCOMPARE(QString::fromStdString(body.at("status").get<std::string>()), status);
}

// The new-file requests set after the service made the ticket are in the
// store file when the presenter hears of the ticket, not only after an autosave.
void tst_CreateAgileTicketSheetSync::newFileRequestsAreStoredAtOnce()
{
    AgileTicketService service(f.ledger());
    QList<QUrl> stored;
    bool called = false;
    CreateAgileTicketSheet::Inputs inputs = newTicketInputs(&service);
    inputs.onCreate = [&](AgileTicket *ticket) {
        // Set before the store is read, so the wait ends even if the ticket is not found there.
        // The test then fails on the comparison of the stored requests and not on a timeout.
        called = true;
        // A second store on the same file reads only what was saved.
        auto reopened = makeDoverazModelContainer(f.container->path());
        // The second container has its own objects, so the ticket is matched by id and not by
        // pointer. The URLs are copied out because that container is gone when the callback
        // returns.
        for (AgileTicket *found : reopened->mainContext().fetch<AgileTicket>()) {
            if (found->id() == ticket->id())
                stored = found->newFileRequests();
        }
    };
    CreateAgileTicketSheet *sheet = openSheet(inputs);
    fill(sheet, QStringLiteral("Split the login screen"));
    chooseMainFile(sheet, QStringLiteral("Login.swift"));
    addNewFile(sheet, QStringLiteral("Views/LoginForm.swift"));
    addNewFile(sheet, QStringLiteral("Views/LoginButton.swift"));
    QTest::mouseClick(footerButton(sheet, "saveButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(called, waitMs);
    // Comparing lists also checks the order: the requests are stored as they were added.
    QCOMPARE(stored, (QList<QUrl>{source(QStringLiteral("Views/LoginForm.swift")),
                                  source(QStringLiteral("Views/LoginButton.swift"))}));
    // The upload went out before the requests were set, as the service made it.
    const QList<nlohmann::json> posted = f.sentBodies(QStringLiteral("POST"), ticketListRoute);
    QCOMPARE(posted.size(), 1);
}

void tst_CreateAgileTicketSheetSync::closedWhileUploadingTheTicketKeepsItsRequests()
{
    // The server takes the ticket when the test lets it.
    struct Gate
    {
        QSemaphore open;
        ~Gate() { open.release(1000); }
    };
    // Shared with the handler, which the server may keep after this function has returned; a local
    // captured by reference would be gone by then.
    auto gate = std::make_shared<Gate>();
    // The handler blocks until the test releases the gate, so it must not run on the test's
    // thread. Once released it accepts the ticket by echoing the body it was sent.
    f.server().setHandler(QStringLiteral("POST"), ticketListRoute, [gate](const BackendRequest &request) {
        gate->open.acquire();
        return BackendReply::json(200, request.body);
    });
    AgileTicketService service(f.ledger());
    QPointer<CreateAgileTicketSheet> sheet = openSheet(newTicketInputs(&service));
    fill(sheet, QStringLiteral("Split the login screen"));
    chooseMainFile(sheet, QStringLiteral("Login.swift"));
    addNewFile(sheet, QStringLiteral("Views/LoginForm.swift"));
    QTest::mouseClick(footerButton(sheet, "saveButton"), Qt::LeftButton);
    // Makes sure the request has reached the server and is held there. Closing the window any
    // earlier could test a sheet that had not yet sent anything.
    QTRY_COMPARE_WITH_TIMEOUT(f.server().requests(QStringLiteral("POST"), ticketListRoute).size(), 1, waitMs);
    // The window goes, and the sheet with it, while the ticket is on its way.
    m_window.reset();
    QVERIFY(!sheet);
    // One permit is enough for the one request being held.
    gate->open.release();
    const QList<QUrl> requested{source(QStringLiteral("Views/LoginForm.swift"))};
    // The sheet is gone and no onCreate was given, so nothing announces the end and the store file
    // has to be polled. Each poll opens a new container to see what has been saved by then. The
    // size is checked before first(), as the list may still be empty.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            auto reopened = makeDoverazModelContainer(f.container->path());
            const QList<AgileTicket *> stored = reopened->mainContext().fetch<AgileTicket>();
            return stored.size() == 1 && stored.first()->newFileRequests() == requested;
        }(),
        waitMs);
}

// With a null service the sheet makes a bare ticket: no project although one was passed in, no
// creator or assignee id, and no model context. Placing and storing it is left to whoever receives
// onCreate.
void tst_CreateAgileTicketSheetSync::createWithoutService()
{
    QPointer<AgileTicket> created;
    CreateAgileTicketSheet::Inputs inputs = newTicketInputs(nullptr);
    inputs.onCreate = [&](AgileTicket *ticket) { created = ticket; };
    CreateAgileTicketSheet *sheet = openSheet(inputs);
    fill(sheet, QStringLiteral("Offline ticket"));
    chooseMainFile(sheet, QStringLiteral("Music.swift"));
    QTest::mouseClick(footerButton(sheet, "saveButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(created, waitMs);
    QVERIFY(!created->parent());
    QVERIFY(!created->creatorId() && !created->assigneeId());
    QVERIFY(!created->modelContext());
    QVERIFY(created->attachments().isEmpty() && created->gitDiff().isEmpty());
    QCOMPARE(created->mainFile(), source(QStringLiteral("Music.swift")));
    // Equal times are allowed, since both may be taken within the same clock tick.
    QVERIFY(created->createdAt() <= created->updatedAt());
    QVERIFY(f.server().requests(QStringLiteral("POST"), ticketListRoute).isEmpty());
}

// An edit the server refuses stays in the sheet with the failure shown, saved
// locally; Save sends it again.
void tst_CreateAgileTicketSheetSync::failedEditSyncKeepsTheSheetOpen()
{
    AgileTicket *ticket = f.addTicket(QStringLiteral("Edit me"), f.project);
    // The server has to know the ticket under the same id, because the end of the test reads the
    // retried title from this table.
    f.table()->put(f.projectKey(), serverTicket(ticket->id(), QStringLiteral("Edit me"), QStringLiteral("Backlog")));
    // One queued reply answers one request: the first PUT fails with 500, and the retry gets the
    // server's usual handling.
    f.server().enqueueReply(QStringLiteral("PUT"), ticketRoute, BackendReply::json(500, R"({"error":"down"})"));
    AgileTicketService service(f.ledger());
    int saved = 0;
    CreateAgileTicketSheet::Inputs inputs;
    inputs.ticketToEdit = ticket;
    inputs.service = &service;
    inputs.project = f.project;
    // onCreate also reports a finished edit, so the counter must stay 0 after the failure and
    // reach 1 after the retry.
    inputs.onCreate = [&](AgileTicket *) { ++saved; };
    CreateAgileTicketSheet *sheet = openSheet(inputs);
    fill(sheet, QStringLiteral("Edited title"), QStringLiteral("Edited summary"));
    // Started after filling in the fields, so the captured lines come from the save; exactly one
    // of them may report the failure.
    Console::Capture console;
    QTest::mouseClick(footerButton(sheet, "saveButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!sheet->isSaving(), waitMs);
    QCOMPARE(saved, 0);
    QVERIFY2(bannerText(sheet).startsWith(QLatin1String("Failed to sync: ")), qPrintable(bannerText(sheet)));
    QVERIFY(console.lines().filter(QStringLiteral("Failed to sync update ticket: ")).size() == 1);
    QVERIFY(footerButton(sheet, "saveButton")->isEnabled());
    QCOMPARE(ticket->title(), QStringLiteral("Edited title"));
    // No pending changes means that the edited title was saved to the store even though the upload
    // failed.
    QVERIFY(!f.context().hasChanges());
    // Children added to a shown widget appear, and the layout settles, a few turns later.
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
    maybeSaveScreenshot(sheet, QStringLiteral("edit-ticket-sheet-sync-failed.png"));

    // The fields are not filled again: the retry has to work from what the sheet still holds.
    QTest::mouseClick(footerButton(sheet, "saveButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(saved, 1, waitMs);
    QCOMPARE(QString::fromStdString(f.table()->ticket(f.projectKey(), uuidText(ticket->id()))->at("title").get<std::string>()),
             QStringLiteral("Edited title"));
}

// A server error (500, 503) or a missing connection leaves the edit waiting for the next sync,
// while 404 and 422 count as a final refusal. The visible reason is the same generic text for all
// four status codes, so the promise to send later is what tells them apart.
void tst_CreateAgileTicketSheetSync::failedEditIsSentWithTheNextSync_data()
{
    QTest::addColumn<int>("status"); // of the failed PUT; 0: the backend is not reachable
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("kept");  // sent with the next sync, else the server's state wins
    QTest::newRow("server error") << 500 << QStringLiteral("Failed to sync: The operation couldn't be completed.") << true;
    QTest::newRow("server busy") << 503 << QStringLiteral("Failed to sync: The operation couldn't be completed.") << true;
    // The %1 stands for the server's port, which the test function fills in.
    QTest::newRow("server not reachable")
        << 0 << QStringLiteral("Failed to sync: Could not connect to 127.0.0.1:%1 (connection refused)") << true;
    QTest::newRow("refused: not found") << 404 << QStringLiteral("Failed to sync: The operation couldn't be completed.") << false;
    QTest::newRow("refused: unprocessable")
        << 422 << QStringLiteral("Failed to sync: The operation couldn't be completed.") << false;
}

// An edit that did not get through is kept and goes with the next sync, once;
// one the server refused is told without that promise, never sent again,
// and the next merge brings the server's title back.
void tst_CreateAgileTicketSheetSync::failedEditIsSentWithTheNextSync()
{
    QFETCH(int, status);
    QFETCH(QString, reason);
    QFETCH(bool, kept);
    AgileTicket *ticket = f.addTicket(QStringLiteral("Edit me"), f.project);
    f.table()->put(f.projectKey(), serverTicket(ticket->id(), QStringLiteral("Edit me"), QStringLiteral("Backlog")));
    // Remembered because the server has to come back on the same port, the one that the stored
    // address names.
    const int port = f.server().port();
    // With status 0 no server is reachable when Save is clicked, which is why it is started again
    // further down. For the other rows the PUT is answered with the row's status.
    const auto restart = f.failNextTicketPut(status == 0, status);
    AgileTicketService service(f.ledger());
    CreateAgileTicketSheet::Inputs inputs;
    inputs.ticketToEdit = ticket;
    inputs.service = &service;
    inputs.project = f.project;
    CreateAgileTicketSheet *sheet = openSheet(inputs);
    fill(sheet, QStringLiteral("Edited title"));
    QTest::mouseClick(footerButton(sheet, "saveButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!sheet->isSaving(), waitMs);
    const QString banner = bannerText(sheet);
    QVERIFY2(banner.startsWith(reason.contains(QLatin1String("%1")) ? reason.arg(port) : reason), qPrintable(banner));
    const QString promise = QStringLiteral("The change is kept here and will be sent when the server can be reached.");
    QVERIFY2(banner.endsWith(promise) == kept, qPrintable(banner));
    // Stricter for the refused rows than the check above: a promise in other words, or not at the
    // end of the banner, also fails.
    QVERIFY2(banner.contains(QLatin1String("will be sent")) == kept, qPrintable(banner));
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
    maybeSaveScreenshot(sheet, status == 0 ? QStringLiteral("edit-ticket-sheet-kept-unreachable.png")
                               : kept      ? QStringLiteral("edit-ticket-sheet-kept-refused.png")
                                           : QStringLiteral("edit-ticket-sheet-refused-%1.png").arg(status));
    // Cancel closes the sheet but doesn't take the failed edit back; the ticket keeps the new
    // title.
    QTest::mouseClick(footerButton(sheet, "cancelButton"), Qt::LeftButton);
    QCOMPARE(ticket->title(), QStringLiteral("Edited title"));

    // A list fetched meanwhile still has the old title: it wins only over a refused edit.
    service.mergeTickets({TicketDTO::fromJson(serverTicket(ticket->id(), QStringLiteral("Edit me"), QStringLiteral("Backlog")))},
                         f.project);
    // For a kept edit the stale "Edit me" from the merged list must not replace "Edited title".
    // For a refused one the list brings "Edit me" back.
    const QString title = kept ? QStringLiteral("Edited title") : QStringLiteral("Edit me");
    QCOMPARE(ticket->title(), title);

    // The server is back: the next sync sends a kept edit before it merges.
    if (status == 0)
        f.server().start(port);
    // Drops the record of what went before, so the PUTs counted below come from the two syncs
    // alone.
    f.server().clearRequests();
    test::waitFor(service.syncTickets(f.project));
    QCOMPARE(f.sentBodies(QStringLiteral("PUT"), ticketRoute).size(), kept ? 1 : 0);
    QCOMPARE(QString::fromStdString(f.table()->ticket(f.projectKey(), uuidText(ticket->id()))->at("title").get<std::string>()),
             title);
    QCOMPARE(ticket->title(), title);
    // Sent once at most: the sync after that sends nothing again.
    test::waitFor(service.syncTickets(f.project));
    // The requests were not cleared in between, so the count covers both syncs: a kept edit stays
    // at 1, and sending it again would make it 2.
    QCOMPARE(f.sentBodies(QStringLiteral("PUT"), ticketRoute).size(), kept ? 1 : 0);
}

// The ticket has no project and none is passed in. Save still finishes, stores the edit and calls
// onCreate, but there must be no PUT.
void tst_CreateAgileTicketSheetSync::editWithoutProjectSendsNothing()
{
    AgileTicket *ticket = f.addTicket(QStringLiteral("Loose"), nullptr);
    AgileTicketService service(f.ledger());
    int saved = 0;
    CreateAgileTicketSheet::Inputs inputs;
    inputs.ticketToEdit = ticket;
    inputs.service = &service;
    inputs.onCreate = [&](AgileTicket *) { ++saved; };
    CreateAgileTicketSheet *sheet = openSheet(inputs);
    fill(sheet, QStringLiteral("Loose, edited"));
    f.server().clearRequests();
    QTest::mouseClick(footerButton(sheet, "saveButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(saved, 1, waitMs);
    QVERIFY(!f.context().hasChanges());
    QVERIFY(f.server().requests(QStringLiteral("PUT"), ticketRoute).isEmpty());
}

// The whole banner is compared here, so a change to the error text or its ending has to be made in
// these rows too.
void tst_CreateAgileTicketSheetSync::failedDeleteKeepsTheSheetOpen_data()
{
    QTest::addColumn<bool>("unreachable");
    QTest::addColumn<QString>("banner");   // %1: the server's port
    // A refusal reads as the generic line; a server out of reach says so.
    QTest::newRow("server error") << false
                                  << "Failed to delete: The operation couldn't be completed. (Doveraz.NetworkError error 0.)";
    QTest::newRow("server not reachable") << true
                                          << "Failed to delete: Could not connect to 127.0.0.1:%1 (connection refused)";
}

void tst_CreateAgileTicketSheetSync::failedDeleteKeepsTheSheetOpen()
{
    QFETCH(bool, unreachable);
    QFETCH(QString, banner);
    AgileTicket *ticket = f.addTicket(QStringLiteral("Doomed"), f.project);
    const int port = f.server().port();
    // A failed check leaves the function early, so the restart is tied to the scope. Otherwise the
    // unreachable row would leave the server stopped for the tests after it.
    const auto restart = qScopeGuard([&] {
        if (!f.server().isRunning())
            f.server().start(port);
    });
    // Two ways to fail: with the server stopped there is no connection at all, otherwise it
    // answers the DELETE with 500. Only the first row type has a port to fill in.
    if (unreachable) {
        f.server().stop();
        banner = banner.arg(port);
    } else {
        f.server().enqueueReply(QStringLiteral("DELETE"), ticketRoute, BackendReply::json(500, R"({"error":"down"})"));
    }
    AgileTicketService service(f.ledger());
    int cancelled = 0;
    CreateAgileTicketSheet::Inputs inputs;
    inputs.ticketToEdit = ticket;
    inputs.service = &service;
    inputs.project = f.project;
    inputs.onCancel = [&] { ++cancelled; };
    CreateAgileTicketSheet *sheet = openSheet(inputs);
    Console::Capture console;
    QTest::mouseClick(footerButton(sheet, "deleteButton"), Qt::LeftButton);
    // The delete button first asks for confirmation; the deletion starts with the button in that
    // dialog.
    QTRY_VERIFY(sheet->deleteConfirmation());
    QTest::mouseClick(sheet->deleteConfirmation()->findChild<QPushButton *>(QStringLiteral("confirmDeleteButton")),
                      Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!bannerText(sheet).isEmpty(), waitMs);
    QCOMPARE(bannerText(sheet), banner);
    QVERIFY(!sheet->isSaving());
    // Counts whether the sheet reported itself dismissed; it must not while the failure is on
    // show.
    QCOMPARE(cancelled, 0);
    // The local ticket is marked deleted although the server did not carry out the deletion.
    QCOMPARE(ticket->status(), TicketStatus::deleted);
    QCOMPARE(console.lines().filter(QStringLiteral("Error deleting ticket: ")).size(), 1);
}

void tst_CreateAgileTicketSheetSync::contextSearch()
{
    CreateAgileTicketSheet::Inputs inputs = newTicketInputs(nullptr);
    CreateAgileTicketSheet *sheet = openSheet(inputs);
    fill(sheet, QStringLiteral("Fix login"), QStringLiteral("The session password form"));
    f.server().clearRequests();
    auto *manage = sheet->findChild<QPushButton *>(QStringLiteral("manageFilesButton"));
    QTest::mouseClick(manage, Qt::LeftButton);
    // The search goes on after the click returns, and the button stays disabled meanwhile so that
    // a second search can't be started from it.
    QVERIFY(sheet->isSearching());
    QVERIFY(!manage->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(sheet->fileChooser(), waitMs);
    QVERIFY(!sheet->isSearching());
    const auto embedded = f.server().lastRequest(QStringLiteral("POST"), QStringLiteral("/v1/embeddings"));
    QVERIFY(embedded);
    // The query is the title and the summary with an empty line between them.
    QCOMPARE(QString::fromStdString(nlohmann::json::parse(embedded->body.toStdString()).at("input").get<std::string>()),
             QStringLiteral("Fix login\n\nThe session password form"));
    const QList<CreateAgileTicketSheet::Hit> hits = sheet->searchHits();
    QVERIFY(!hits.isEmpty());
    // The query's words about login, session and password should bring up the login source first.
    // Hits are sorted by ascending distance, so the closest comes first and equal distances are
    // allowed.
    QCOMPARE(hits.first().url, source(QStringLiteral("Login.swift")));
    for (int i = 1; i < hits.size(); ++i)
        QVERIFY(hits[i - 1].distance <= hits[i].distance);
    QCOMPARE(sheet->fileChooser()->findChild<QLabel *>(QStringLiteral("fileChooserTitle"))->text(),
             QStringLiteral("Select Main File & Attachments"));

    // Ticking an attachment changes the sheet at once; Cancel keeps it.
    auto *attachments = sheet->fileChooser()->findChild<QListWidget *>(QStringLiteral("attachmentsList"));
    attachments->findItems(QStringLiteral("Music.swift"), Qt::MatchExactly).first()->setCheckState(Qt::Checked);
    QCOMPARE(sheet->associatedFiles(), QSet<QUrl>{source(QStringLiteral("Music.swift"))});
    // Looked up inside the chooser, as the sheet's footer has a button of the same name that would
    // close the sheet itself.
    QTest::mouseClick(sheet->fileChooser()->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
    QTRY_VERIFY(!sheet->fileChooser());
    QCOMPARE(sheet->associatedFiles(), QSet<QUrl>{source(QStringLiteral("Music.swift"))});

    // A failing embeddings request opens the chooser empty, without a message.
    fill(sheet, QStringLiteral("embedfault:http-500"));
    QTest::mouseClick(manage, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(sheet->fileChooser(), waitMs);
    QVERIFY(sheet->searchHits().isEmpty());
    QVERIFY(!sheet->isSearching());
    QVERIFY(bannerText(sheet).isEmpty());
}

void tst_CreateAgileTicketSheetSync::boardNewTicketWithChosenMainFile()
{
    QStringList calls;
    AgileTicketPaneView::Inputs inputs;
    // The prefix records which callback ran, so a ticket sent to the queue instead of the backlog
    // can be told apart.
    inputs.onAddToBacklog = [&](AgileTicket *t) { calls.append("backlog:" + t->title()); };
    inputs.onAddToQueue = [&](AgileTicket *t) { calls.append("queue:" + t->title()); };
    inputs.project = f.project;
    inputs.vectorIndex = m_index;
    inputs.fileMap = m_index->fileMap();
    CurrentUser user;
    user.username = QStringLiteral("ada");
    // Logged in before the board is built, so that the sheet it opens names "ada" as the creator
    // and not the default name.
    m_auth->didLogin(user);
    QWidget *host = window();
    auto *board = new AgileTicketPaneView(inputs, host);
    host->layout()->addWidget(board);
    // The board brings its own service. Its requests at startup are let through first and then
    // cleared, so that the POST counted at the end belongs to the new ticket.
    QTRY_VERIFY_WITH_TIMEOUT(board->service() && board->service()->isPolling(), waitMs);
    f.server().clearRequests();

    // The button is searched for within the backlog section, which ties the click to that column.
    QTest::mouseClick(board->section(TicketStatus::backlog)->findChild<QToolButton *>(QStringLiteral("addButton")),
                      Qt::LeftButton);
    auto *sheet = qobject_cast<CreateAgileTicketSheet *>(board->openSheet());
    QVERIFY(sheet);
    QCOMPARE(sheet->creator(), QStringLiteral("ada"));
    fill(sheet, QStringLiteral("Add a launch countdown"), QStringLiteral("Count down from ten before the rockets fire."));
    chooseMainFile(sheet, QStringLiteral("Rockets.swift"));
    addNewFile(sheet, QStringLiteral("Countdown.swift"));
    // Children added to a shown widget appear, and the layout settles, a few turns later.
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
    maybeSaveScreenshot(sheet, QStringLiteral("create-ticket-sheet.png"));
    QTest::mouseClick(footerButton(sheet, "saveButton"), Qt::LeftButton);

    // Comparing the whole list proves a single call to the backlog callback and none to the queue
    // one.
    QTRY_COMPARE_WITH_TIMEOUT(calls, QStringList{"backlog:Add a launch countdown"}, waitMs);
    QTRY_VERIFY(!board->openSheet());
    QCOMPARE(f.project->tickets().size(), 1);
    AgileTicket *created = f.project->tickets().first();
    QCOMPARE(created->mainFile(), source(QStringLiteral("Rockets.swift")));
    // The requested Countdown.swift is kept apart from the associated files, which hold just the
    // chosen main file.
    QCOMPARE(created->associatedFilesArray(), QList<QUrl>{source(QStringLiteral("Rockets.swift"))});
    QCOMPARE(created->newFileRequests(), QList<QUrl>{source(QStringLiteral("Countdown.swift"))});
    QCOMPARE(created->creator(), QStringLiteral("ada"));
    QCOMPARE(f.server().requests(QStringLiteral("POST"), ticketListRoute).size(), 1);
    // Brings the columns up to date now, so the check doesn't depend on when the board would next
    // update itself.
    board->refresh();
    QCOMPARE(board->columnTickets(TicketStatus::backlog), QList<AgileTicket *>{created});
}

// Supplies the program's entry point for this class. The moc output is included after it because
// the Q_OBJECT class is declared in a source file; without that include its meta-object code would
// be missing at link time.
DOVERAZ_TEST_MAIN(tst_CreateAgileTicketSheetSync)
#include "tst_CreateAgileTicketSheetSync.moc"
