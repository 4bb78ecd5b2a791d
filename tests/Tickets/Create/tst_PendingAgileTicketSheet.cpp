// The suggested-tickets sheet: how the model's file names become file URLs
// (and which are refused for leaving the project folder), what each proposal
// row shows, the selection, and the creation run with the real ticket
// service, the store and a real board.

#include "Doveraz/Chat/Engine/ChatResponseWithTickets.h"
#include "Doveraz/Chat/Engine/ChatViewModel.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Doveraz/Tickets/Board/AgileTicketPaneView.h"
#include "Doveraz/Tickets/Board/ChatAgileTicketPane.h"
#include "Doveraz/Tickets/Create/PendingAgileTicketSheet.h"
#include "Platform/Foundation/Console.h"
#include "Platform/UI/ViewEnvironment.h"
#include "Tickets/TicketFixture.h"
#include "support/Screenshot.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QToolButton>
#include <QVBoxLayout>

using namespace doveraz;
using namespace doveraz::test;

namespace {

constexpr int waitMs = 20000;

QString cwdURL(const QString &path)
{
    return urlString(QUrl::fromLocalFile(QDir::currentPath() + QLatin1Char('/') + path));
}

QList<SuggestedTicket> proposals(const QByteArray &replyJson)
{
    return decodeJsonText<ChatResponseWithTickets>(replyJson).suggestedTickets.value_or(QList<SuggestedTicket>());
}

// Three proposals as a model writes them: a bare name, repeated attachments,
// a missing main file, and a path outside the project.
const QByteArray threeProposals = R"({
  "reply": "Here is a plan.",
  "suggestedTickets": [
    {"title": "Extract the parser", "summary": "Move parsing out of App.", "priority": "high",
     "mainFile": "App.swift", "attachments": ["App.swift", "Sources/Util.swift", "Sources/Util.swift"],
     "newFiles": ["Sources/Parser.swift"]},
    {"title": "Write the changelog", "summary": "List the changes.", "priority": "low"},
    {"title": "Read the passwords", "summary": "Not ours to read.", "priority": "very high",
     "mainFile": "/etc/passwd"}
  ]
})";

} // namespace

class tst_PendingAgileTicketSheet : public QObject
{
    Q_OBJECT

    TicketFixture f;
    std::unique_ptr<QTemporaryDir> m_folder;
    QPointer<Project> m_project;   // the project of a real folder
    std::unique_ptr<QWidget> m_window;

    void addFile(Project *project, const QString &name, const QString &url)
    {
        auto *file = new ProjectFile(QUuid::createUuid(), name, url, std::nullopt);
        f.context().insert(file);
        file->setParent(project);
        f.saveNow();
    }

    QString inFolder(const QString &path) const { return m_folder->path() + QLatin1Char('/') + path; }

    QWidget *window()
    {
        m_window = std::make_unique<QWidget>();
        ViewEnvironment::setValue(m_window.get(), ViewEnvironment::modelContextKey, &f.context());
        ViewEnvironment::setValue(m_window.get(), TicketChangeLedger::environmentKey, &f.ledger());
        new QVBoxLayout(m_window.get());
        m_window->resize(1100, 750);
        m_window->show();
        return m_window.get();
    }

    PendingAgileTicketSheet *openSheet(QList<SuggestedTicket> tickets, AgileTicketService *service,
                                       std::function<void(const QList<AgileTicket *> &)> onCreate = {},
                                       std::function<void()> onCancel = {})
    {
        auto *sheet = new PendingAgileTicketSheet(std::move(tickets), m_project, service, std::move(onCreate),
                                                  std::move(onCancel), window());
        sheet->open();
        return sheet;
    }

    static QPushButton *button(QWidget *sheet, const char *name)
    {
        return sheet->findChild<QPushButton *>(QLatin1String(name), Qt::FindDirectChildrenOnly);
    }

private slots:
    void initTestCase() { f.start(); }
    void init();
    void cleanup();

    void resolveFileURL_data();
    void resolveFileURL();
    void createReadsTheStoredFiles_data();
    void createReadsTheStoredFiles();
    void pathsOutsideTheProject_data();
    void pathsOutsideTheProject();
    void chips_data();
    void chips();
    void selection_data();
    void selection();
    void oneProposalWithoutPriorityGivesNone();
    void createThroughService_data();
    void createThroughService();
    void createWithoutService();
    void cancelCreatesNothing();
    void closedWhileUploadingTheTicketKeepsItsFiles();
    void parsedReplyReachesTheBoardInOrder();
};

void tst_PendingAgileTicketSheet::init()
{
    f.reset();
    UserDefaults::standard().setValue(AgileTicketService::autoEnqueueKey, false);
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(m_folder->path()).mkpath(QStringLiteral("Sources")));
    for (const char *name : {"Sources/App.swift", "Sources/Util.swift"}) {
        QFile file(inFolder(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    m_project = new Project(QUuid::createUuid(), QStringLiteral("Real"),
                            urlString(QUrl::fromLocalFile(m_folder->path() + QLatin1Char('/'))));
    f.context().insert(m_project);
    f.saveNow();
    addFile(m_project, QStringLiteral("App.swift"), urlString(QUrl::fromLocalFile(inFolder(QStringLiteral("Sources/App.swift")))));
}

void tst_PendingAgileTicketSheet::cleanup()
{
    m_window.reset();
    f.finish();
    m_folder.reset();
}

void tst_PendingAgileTicketSheet::resolveFileURL_data()
{
    QTest::addColumn<bool>("withProject");
    QTest::addColumn<QString>("path");       // "<none>": absent
    QTest::addColumn<QString>("expected");   // "{cwd}/…": below the current directory
    QTest::newRow("absent") << true << "<none>" << "{cwd}/Unknown";
    QTest::newRow("empty") << true << "" << "{cwd}/Unknown";
    QTest::newRow("a name: the first of two wins") << true << "App.swift" << "file:///projects/App/Sources/App.swift";
    QTest::newRow("names are case-sensitive") << true << "app.swift" << "file:///projects/App/app.swift";
    QTest::newRow("a path ending a stored URL") << true << "docs/guide.md" << "file:///projects/App/docs/guide.md";
    QTest::newRow("the second same-named file by its path") << true << "Other/App.swift"
                                                             << "file:///projects/App/Other/App.swift";
    QTest::newRow("a relative path without a file") << true << "docs/new.md" << "file:///projects/App/docs/new.md";
    QTest::newRow("dot-dot stays as written") << true << "../../etc/x" << "file:///projects/App/../../etc/x";
    QTest::newRow("an absolute path without a file") << true << "/etc/passwd" << "file:///etc/passwd";
    QTest::newRow("an absolute path of a file") << true << "/projects/App/docs/guide.md"
                                                << "file:///projects/App/docs/guide.md";
    QTest::newRow("a stored URL that does not parse") << true << "Broken.swift" << "file:///projects/App/Broken.swift";
    QTest::newRow("a space never matches the stored text") << true << "Sources/My File.swift"
                                                           << "file:///projects/App/Sources/My%20File.swift";
    QTest::newRow("no project: a name") << false << "App.swift" << "{cwd}/App.swift";
    QTest::newRow("no project: a relative path") << false << "docs/guide.md" << "{cwd}/docs/guide.md";
    QTest::newRow("no project: an absolute path") << false << "/abs/x.md" << "file:///abs/x.md";
}

void tst_PendingAgileTicketSheet::resolveFileURL()
{
    QFETCH(bool, withProject);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    Project *app = f.addProject(QStringLiteral("App"));
    addFile(app, QStringLiteral("README.md"), QStringLiteral("file:///projects/App/README.md"));
    addFile(app, QStringLiteral("guide.md"), QStringLiteral("file:///projects/App/docs/guide.md"));
    addFile(app, QStringLiteral("App.swift"), QStringLiteral("file:///projects/App/Sources/App.swift"));
    addFile(app, QStringLiteral("App.swift"), QStringLiteral("file:///projects/App/Other/App.swift"));
    addFile(app, QStringLiteral("Broken.swift"), QStringLiteral("ht tp://x/Broken.swift"));
    addFile(app, QStringLiteral("My File.swift"), QStringLiteral("file:///projects/App/Sources/My%20File.swift"));
    PendingAgileTicketSheet sheet({}, withProject ? app : nullptr, nullptr, {}, {});
    const std::optional<QString> given = path == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(path);
    if (expected.startsWith(QLatin1String("{cwd}/")))
        expected = cwdURL(expected.mid(6));
    QCOMPARE(urlString(sheet.resolveFileURL(given)), expected);
}

// Create reads the project's stored files off the GUI thread, straight from
// the store: the same answers as the records in memory, the project's order
// and all.
void tst_PendingAgileTicketSheet::createReadsTheStoredFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");   // below the project folder
    QTest::newRow("a name: the first of two wins") << "App.swift" << "Sources/App.swift";
    QTest::newRow("the second same-named file by its path") << "Other/App.swift" << "Other/App.swift";
    QTest::newRow("a name read late in the list") << "Util.swift" << "Sources/Util.swift";
    QTest::newRow("names are case-sensitive") << "app.swift" << "app.swift";
    QTest::newRow("a relative path without a file") << "docs/new.md" << "docs/new.md";
}

void tst_PendingAgileTicketSheet::createReadsTheStoredFiles()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QVERIFY(QDir(m_folder->path()).mkpath(QStringLiteral("Other")));
    QVERIFY(QFile(inFolder(QStringLiteral("Other/App.swift"))).open(QIODevice::WriteOnly));
    const auto stored = [this](const QString &name, const QString &path) {
        addFile(m_project, name, urlString(QUrl::fromLocalFile(inFolder(path))));
    };
    stored(QStringLiteral("App.swift"), QStringLiteral("Other/App.swift"));
    for (int i = 0; i < 50; ++i)
        stored(QStringLiteral("F%1.swift").arg(i), QStringLiteral("Sources/F%1.swift").arg(i));
    stored(QStringLiteral("Util.swift"), QStringLiteral("Sources/Util.swift"));
    SuggestedTicket proposal;
    proposal.title = QStringLiteral("T");
    proposal.mainFile = path;
    proposal.attachments = QList<QString>{path, QStringLiteral("Util.swift")};
    PendingAgileTicketSheet sheet({proposal}, m_project, nullptr, {}, {});
    QVERIFY(!f.context().hasChanges());

    const QList<PendingAgileTicketSheet::ResolvedFiles> read = test::waitFor(sheet.resolveFilesOffGuiThread({proposal}));
    QCOMPARE(read.size(), 1);
    const QUrl url = QUrl::fromLocalFile(inFolder(expected));
    const QUrl util = QUrl::fromLocalFile(inFolder(QStringLiteral("Sources/Util.swift")));
    QCOMPARE(read.first().mainFile, url);
    QCOMPARE(read.first().attachments, (QList<QUrl>{url, util}));
    const QList<PendingAgileTicketSheet::ResolvedFiles> inMemory = sheet.resolveFiles({proposal});
    QCOMPARE(read.first().mainFile, inMemory.first().mainFile);
    QCOMPARE(read.first().attachments, inMemory.first().attachments);
}

void tst_PendingAgileTicketSheet::pathsOutsideTheProject_data()
{
    QTest::addColumn<QString>("path");       // "{root}": the project folder
    QTest::addColumn<QString>("expected");   // below the folder; empty: refused
    QTest::newRow("a path inside") << "Sources/App.swift" << "Sources/App.swift";
    QTest::newRow("a bare name of a project file") << "App.swift" << "Sources/App.swift";
    QTest::newRow("a bare name of a new file") << "New.swift" << "New.swift";
    QTest::newRow("an absolute path inside") << "{root}/Sources/Util.swift" << "Sources/Util.swift";
    QTest::newRow("dot-dot that stays inside") << "Sources/../New.swift" << "Sources/../New.swift";
    QTest::newRow("dot-dot out of the folder") << "../../etc/x" << "";
    QTest::newRow("an absolute path outside") << "/etc/passwd" << "";
    QTest::newRow("a link leaving the folder") << "escape/secret.txt" << "";
}

void tst_PendingAgileTicketSheet::pathsOutsideTheProject()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QTemporaryDir outside;
    QVERIFY(QFile::link(outside.path(), inFolder(QStringLiteral("escape"))));
    path.replace(QStringLiteral("{root}"), m_folder->path());
    SuggestedTicket proposal;
    proposal.title = QStringLiteral("T");
    proposal.mainFile = path;
    proposal.attachments = QList<QString>{path, QStringLiteral("Sources/Util.swift")};
    proposal.newFiles = QList<QString>{path};
    PendingAgileTicketSheet sheet({proposal}, m_project, nullptr, {}, {});
    Console::Capture console;
    const QList<PendingAgileTicketSheet::ResolvedFiles> resolved = sheet.resolveFiles({proposal});
    QCOMPARE(resolved.size(), 1);
    const QUrl util = QUrl::fromLocalFile(inFolder(QStringLiteral("Sources/Util.swift")));
    const QString warning = QStringLiteral("⚠️ Ignored path outside project: ") + path;
    if (expected.isEmpty()) {
        QCOMPARE(urlString(resolved.first().mainFile), cwdURL(QStringLiteral("Unknown")));
        QCOMPARE(resolved.first().attachments, QList<QUrl>{util});
        QVERIFY(resolved.first().newFiles.isEmpty());
        QCOMPARE(console.lines().count(warning), 3);
    } else {
        const QUrl url = QUrl::fromLocalFile(inFolder(expected));
        QCOMPARE(resolved.first().mainFile, url);
        QCOMPARE(resolved.first().attachments, (QList<QUrl>{url, util}));
        QCOMPARE(resolved.first().newFiles, QList<QUrl>{url});
        QVERIFY(console.lines().filter(QStringLiteral("Ignored path")).isEmpty());
    }
}

void tst_PendingAgileTicketSheet::chips_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("every chip") << QByteArray(R"({"title":"t","summary":"s","priority":"high","mainFile":"Sources/App.swift",
                                               "attachments":["a","b"],"newFiles":["c"]})")
                                << QStringList{"Sources/App.swift", "2 attachments", "1 new files", "Priority: High"};
    QTest::newRow("empty main file and lists") << QByteArray(R"({"title":"t","summary":"s","priority":"HIGH","mainFile":"",
                                                           "attachments":[],"newFiles":[]})")
                                               << QStringList{"Priority: High"};
    QTest::newRow("one attachment, words capitalised")
        << QByteArray(R"({"title":"t","summary":"s","priority":"very high","attachments":["x"]})")
        << QStringList{"1 attachments", "Priority: Very High"};
}

void tst_PendingAgileTicketSheet::chips()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, expected);
    const SuggestedTicket ticket = decodeJsonText<SuggestedTicket>(json);
    QCOMPARE(PendingAgileTicketSheet::chipTexts(ticket), expected);
    PendingAgileTicketSheet *sheet = openSheet({ticket}, nullptr);
    QStringList shown;
    for (QLabel *label : sheet->findChildren<QLabel *>(QStringLiteral("proposalChipText")))
        shown.append(label->text());
    QCOMPARE(shown, expected);
}

void tst_PendingAgileTicketSheet::selection_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("clicks");   // "all", or "row:N"
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("label");
    QTest::newRow("all selected when shown") << 3 << QStringList{} << 3 << "Deselect All";
    QTest::newRow("one unticked") << 3 << QStringList{"row:1"} << 2 << "Select All";
    QTest::newRow("select all again") << 3 << QStringList{"row:1", "all"} << 3 << "Deselect All";
    QTest::newRow("deselect all") << 3 << QStringList{"all"} << 0 << "Select All";
    QTest::newRow("one ticked after deselecting") << 3 << QStringList{"all", "row:2"} << 1 << "Select All";
    QTest::newRow("no proposals: zero is all") << 0 << QStringList{} << 0 << "Deselect All";
}

void tst_PendingAgileTicketSheet::selection()
{
    QFETCH(int, count);
    QFETCH(QStringList, clicks);
    QFETCH(int, selected);
    QFETCH(QString, label);
    QList<SuggestedTicket> tickets = proposals(threeProposals).mid(0, count);
    PendingAgileTicketSheet *sheet = openSheet(tickets, nullptr);
    const QList<QToolButton *> boxes = sheet->findChildren<QToolButton *>(QStringLiteral("proposalCheckbox"));
    QCOMPARE(boxes.size(), count);
    for (const QString &click : clicks) {
        QToolButton *box = click == QLatin1String("all")
                               ? sheet->findChild<QToolButton *>(QStringLiteral("selectAllCheckbox"))
                               : boxes.at(click.mid(4).toInt());
        QTest::mouseClick(box, Qt::LeftButton);
    }
    QCOMPARE(sheet->selectedTicketIDs().size(), selected);
    QCOMPARE(sheet->findChild<QLabel *>(QStringLiteral("selectAllLabel"))->text(), label);
    QPushButton *create = button(sheet, "createButton");
    QCOMPARE(create->text(), selected == 1 ? QStringLiteral("Create 1 Ticket") : QStringLiteral("Create %1 Tickets").arg(selected));
    QCOMPARE(create->isEnabled(), selected > 0);
    if (clicks.contains(QStringLiteral("row:1")) && selected == 2)
        QVERIFY(!sheet->selectedTicketIDs().contains(tickets.at(1).id));
}

void tst_PendingAgileTicketSheet::oneProposalWithoutPriorityGivesNone()
{
    const QByteArray reply = R"({"reply":"r","suggestedTickets":[
        {"title":"a","summary":"s","priority":"low"},{"title":"b","summary":"s"}]})";
    QVERIFY_THROWS_EXCEPTION(JsonError, decodeJsonText<ChatResponseWithTickets>(reply));
}

void tst_PendingAgileTicketSheet::createThroughService_data()
{
    addAutoEnqueueRows();
}

void tst_PendingAgileTicketSheet::createThroughService()
{
    QFETCH(QVariant, autoEnqueue);
    QFETCH(QString, status);
    setAutoEnqueue(autoEnqueue);
    AgileTicketService service(f.ledger());
    QList<QPointer<AgileTicket>> created;
    QList<QUrl> storedAttachments;
    const auto onCreate = [&](const QList<AgileTicket *> &tickets) {
        for (AgileTicket *ticket : tickets)
            created.append(ticket);
        // What the store file holds when the presenter hears of the tickets.
        auto reopened = makeDoverazModelContainer(f.container->path());
        for (AgileTicket *stored : reopened->mainContext().fetch<AgileTicket>()) {
            if (!tickets.isEmpty() && stored->id() == tickets.first()->id())
                storedAttachments = stored->attachments();
        }
    };
    PendingAgileTicketSheet *sheet = openSheet(proposals(threeProposals), &service, onCreate);
    QPointer<PendingAgileTicketSheet> guard(sheet);
    QTest::keyClick(sheet, Qt::Key_Return);   // the default action
    QVERIFY(sheet->isSaving());
    QVERIFY(!button(sheet, "createButton")->isEnabled() && !button(sheet, "cancelButton")->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(created.size(), 3, waitMs);
    QVERIFY(guard && !sheet->isVisible());
    QCOMPARE(sheet->result(), int(QDialog::Accepted));

    QStringList titles;
    QSet<QUuid> ids;
    for (const QPointer<AgileTicket> &ticket : created) {
        titles.append(ticket->title());
        QCOMPARE(rawValue(ticket->status()), status);
        QCOMPARE(ticket->creator(), QStringLiteral("AI Assistant"));
        QCOMPARE(ticket->assignee(), QStringLiteral("Unassigned"));
        QCOMPARE(ticket->parent(), m_project.data());
        ids << ticket->creatorId().value_or(QUuid()) << ticket->assigneeId().value_or(QUuid());
    }
    QCOMPARE(titles, (QStringList{"Extract the parser", "Write the changelog", "Read the passwords"}));
    QCOMPARE(ids.size(), 6);
    QVERIFY(!ids.contains(QUuid()));

    const QUrl app = QUrl::fromLocalFile(inFolder(QStringLiteral("Sources/App.swift")));
    const QUrl util = QUrl::fromLocalFile(inFolder(QStringLiteral("Sources/Util.swift")));
    AgileTicket *parser = created.at(0);
    QCOMPARE(parser->mainFile(), app);
    const QList<QUrl> associated = parser->associatedFilesArray();
    QCOMPARE(QSet<QUrl>(associated.cbegin(), associated.cend()), (QSet<QUrl>{app, util}));
    QCOMPARE(associated.size(), 2);
    QCOMPARE(parser->attachments(), (QList<QUrl>{app, util, util}));
    QCOMPARE(storedAttachments, (QList<QUrl>{app, util, util}));
    QCOMPARE(parser->newFileRequests(), QList<QUrl>{QUrl::fromLocalFile(inFolder(QStringLiteral("Sources/Parser.swift")))});
    QCOMPARE(urlString(created.at(1)->mainFile()), cwdURL(QStringLiteral("Unknown")));
    QCOMPARE(urlString(created.at(2)->mainFile()), cwdURL(QStringLiteral("Unknown")));
    QCOMPARE(f.server().requests(QStringLiteral("POST"), ticketListRoute).size(), 3);
}

void tst_PendingAgileTicketSheet::closedWhileUploadingTheTicketKeepsItsFiles()
{
    // The server takes the ticket when the test lets it.
    struct Gate
    {
        QSemaphore open;
        ~Gate() { open.release(1000); }
    };
    auto gate = std::make_shared<Gate>();
    f.server().setHandler(QStringLiteral("POST"), ticketListRoute, [gate](const BackendRequest &request) {
        gate->open.acquire();
        return BackendReply::json(200, request.body);
    });
    const QByteArray oneProposal = R"({"reply": "One step.", "suggestedTickets": [
        {"title": "Extract the parser", "summary": "Move parsing out of App.", "priority": "high", "mainFile": "App.swift",
         "attachments": ["Sources/Util.swift"], "newFiles": ["Sources/Parser.swift"]}]})";
    AgileTicketService service(f.ledger());
    QPointer<PendingAgileTicketSheet> sheet = openSheet(proposals(oneProposal), &service);
    QTest::keyClick(sheet, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(f.server().requests(QStringLiteral("POST"), ticketListRoute).size(), 1, waitMs);
    // The window goes, and its sheet with it, while the ticket is on its way.
    m_window.reset();
    QVERIFY(!sheet);
    gate->open.release();

    const QUrl util = QUrl::fromLocalFile(inFolder(QStringLiteral("Sources/Util.swift")));
    const QUrl parser = QUrl::fromLocalFile(inFolder(QStringLiteral("Sources/Parser.swift")));
    // Stored with its files, as if the sheet had stayed open.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            auto reopened = makeDoverazModelContainer(f.container->path());
            const QList<AgileTicket *> stored = reopened->mainContext().fetch<AgileTicket>();
            return stored.size() == 1 && stored.first()->attachments() == QList<QUrl>{util}
                   && stored.first()->newFileRequests() == QList<QUrl>{parser};
        }(),
        waitMs);
}

void tst_PendingAgileTicketSheet::createWithoutService()
{
    // Only the sheet's own save can store the tickets then; it may wait for
    // a busy store (the log restart after a checkpoint) and go in later.
    f.context().setAutosaveEnabled(false);
    QList<AgileTicket *> created;
    PendingAgileTicketSheet *sheet = openSheet(proposals(threeProposals).mid(0, 2), nullptr,
                                               [&](const QList<AgileTicket *> &tickets) { created = tickets; });
    QTest::mouseClick(button(sheet, "createButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(created.size(), 2, waitMs);
    for (AgileTicket *ticket : created) {
        QCOMPARE(ticket->modelContext(), &f.context());
        QCOMPARE(ticket->parent(), m_project.data());
        QVERIFY(!ticket->creatorId() && !ticket->assigneeId());
        QCOMPARE(ticket->status(), TicketStatus::backlog);
    }
    QTRY_VERIFY(!f.context().hasChanges());
    QCOMPARE(m_project->tickets().size(), 2);
    QVERIFY(f.server().requests(QStringLiteral("POST"), ticketListRoute).isEmpty());
}

void tst_PendingAgileTicketSheet::cancelCreatesNothing()
{
    bool visibleWhenCancelled = false;
    int created = 0;
    PendingAgileTicketSheet *sheet = nullptr;
    sheet = openSheet(proposals(threeProposals), nullptr, [&](const QList<AgileTicket *> &) { ++created; },
                      [&] { visibleWhenCancelled = sheet->isVisible(); });
    QTest::mouseClick(button(sheet, "cancelButton"), Qt::LeftButton);
    QVERIFY(visibleWhenCancelled);
    QVERIFY(!sheet->isVisible());
    QCOMPARE(created, 0);
    QVERIFY(m_project->tickets().isEmpty());
}

// A reply as the chat engine decodes it, accepted in the sheet as the chat
// window presents it (a service of its own, each ticket handed to the engine
// as the last created one), lands on the board inside the chat, in order.
void tst_PendingAgileTicketSheet::parsedReplyReachesTheBoardInOrder()
{
    ChatViewModel engine;
    ChatAgileTicketPane::Inputs inputs;
    inputs.project = m_project;
    inputs.viewModelContext.modelContext = &f.context();
    inputs.viewModelContext.project = m_project;
    inputs.viewModelContext.selectedModelID = QStringLiteral("gemini-3.1-pro-preview");
    QWidget *host = window();
    auto *pane = new ChatAgileTicketPane(&engine, inputs, host);
    host->layout()->addWidget(pane);
    QTRY_VERIFY_WITH_TIMEOUT(pane->board()->service() && pane->board()->service()->isPolling(), waitMs);

    const ChatResponseWithTickets reply = decodeJsonText<ChatResponseWithTickets>(threeProposals);
    AgileTicketService service(f.ledger());
    bool done = false;
    auto *sheet = new PendingAgileTicketSheet(
        *reply.suggestedTickets, m_project, &service,
        [&](const QList<AgileTicket *> &tickets) {
            for (AgileTicket *ticket : tickets)
                engine.setLastCreatedTicket(ticket);
            done = true;
        },
        {}, host);
    sheet->open();
    QTRY_VERIFY(sheet->isVisible());
    sheet->resize(640, 560);
    // Children added to a shown widget appear, and the layout settles, a few turns later.
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
    maybeSaveScreenshot(sheet, QStringLiteral("pending-tickets-sheet.png"));
    const qsizetype before = engine.messages().size();
    QTest::mouseClick(button(sheet, "createButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(done, waitMs);

    QStringList notices;
    for (const Message &message : engine.messages().mid(before)) {
        if (message.content.textValue())
            notices.append(*message.content.textValue());
    }
    QCOMPARE(notices, (QStringList{ChatAgileTicketPane::backlogNotice(QStringLiteral("Extract the parser")),
                                   ChatAgileTicketPane::backlogNotice(QStringLiteral("Write the changelog")),
                                   ChatAgileTicketPane::backlogNotice(QStringLiteral("Read the passwords"))}));
    pane->board()->refresh();
    QStringList column;
    for (AgileTicket *ticket : pane->board()->columnTickets(TicketStatus::backlog))
        column.append(ticket->title());
    QCOMPARE(column.size(), 3);
    QVERIFY(column.contains(QStringLiteral("Extract the parser")) && column.contains(QStringLiteral("Read the passwords")));
}

DOVERAZ_TEST_MAIN(tst_PendingAgileTicketSheet)
#include "tst_PendingAgileTicketSheet.moc"
