/*
 * Runs the ticket service against a local test backend and a temporary store, and checks both
 * sides of each exchange: the requests the backend recorded and the fields the store holds
 * afterwards. A typical test seeds a ticket locally and in the server's table, calls the service,
 * waits for its task, then reads the recorded requests, the table, the console capture and the
 * context. The tests share one fixture, whose store and routes are made afresh before each run.
 * Edits the server did not take are followed through the user defaults key and through a reopened
 * store, so there the order of failing, closing, reopening and syncing matters.
 */
#include "Doveraz/App/NetworkError.h"
#include "Doveraz/Tickets/AgileTicketService.h"
#include "Doveraz/Tickets/TicketDTO.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Notifications/NotificationCenter.h"
#include "Tickets/TicketFixture.h"
#include "support/JsonDecodes.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"

#include <QThreadPool>

#include <atomic>

using namespace doveraz;
using namespace doveraz::test;

namespace {

// Gives back a copy of the error so that a test can check its kind, status and body after the call
// has ended. Only NetworkError is caught: another exception passes through and fails the test by
// itself.
NetworkError networkErrorOf(const std::function<void()> &run)
{
    try {
        run();
    } catch (const NetworkError &error) {
        return error;
    }
    // Ends the whole test program, since there is no error to return; a call that wrongly succeeds
    // therefore cannot pass unnoticed.
    qFatal("no NetworkError was thrown");
}

// Picks one kind of message out of the capture in its order, so a test can count it even when
// other lines were written too.
QStringList linesStartingWith(const Console::Capture &capture, const QString &prefix)
{
    QStringList found;
    for (const QString &line : capture.lines()) {
        if (line.startsWith(prefix))
            found.append(line);
    }
    return found;
}

} // namespace

// QtTest runs the private slots in the order declared here. A slot whose name ends in _data fills
// the table for the slot named without that ending, which then runs once per row.
class tst_AgileTicketService : public QObject
{
    Q_OBJECT

    TicketFixture f;

    // Makes a new service on the ledger the fixture holds now, so it must be called again after
    // the store is reopened. In a call such as waitFor(service()->updateTicket(...)) the temporary
    // lives to the end of the full expression, which is after the wait.
    std::unique_ptr<AgileTicketService> service()
    {
        return std::make_unique<AgileTicketService>(f.ledger());
    }

private slots:
    void initTestCase() { f.start(); }
    // Runs before every data row too, not just before every test function, so no row sees tickets,
    // routes or settings left by the row before it.
    void init() { f.reset(); }
    void cleanup() { f.finish(); }

    void statusCoding_data();
    void statusCoding();
    void outgoingBody_data();
    void outgoingBody();
    void incomingURLs();
    void urls_data();
    void urls();
    void requestsKeepTheBasePath();
    void headersAndConsole_data();
    void headersAndConsole();
    void listDecoding_data();
    void listDecoding();
    void createWithoutProjectSendsNothing();
    void createAgainstAFailingServerKeepsTheTicket();
    void failedSaveIsNamedAndTheUploadStillGoes();
    void applyUpdateWritesOnlyTheGivenFields();
    void applyUpdateWithoutParentSendsNothing();
    void updateTicketChangesNothingLocally();
    void unsentEditSurvivesARestart_data();
    void unsentEditSurvivesARestart();
    void keptEditMeetsTheServerAtTheNextSync_data();
    void keptEditMeetsTheServerAtTheNextSync();
    void returnedTicketsStayInTheBacklog_data();
    void returnedTicketsStayInTheBacklog();
    void deleteFailureReachesTheCallerAndTheTicketStaysDeleted();
    void deleteWithoutParentSendsNothing();
    void fetchForAnUnknownProjectChangesNothing();
    void serviceGoneWhileItsListDecodes();
    void syncAllWithoutProjectsSendsNothing();
    void autoEnqueueSetting();
};

// The status texts are matched exactly, capitals and space included. Null counts as a missing
// status and not as an error, while an unknown text or a number makes the whole object fail to
// decode.
void tst_AgileTicketService::statusCoding_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("decodes");
    QTest::newRow("Backlog") << QByteArray(R"({"status":"Backlog"})") << true;
    QTest::newRow("Work Queue") << QByteArray(R"({"status":"Work Queue"})") << true;
    QTest::newRow("Completed") << QByteArray(R"({"status":"Completed"})") << true;
    QTest::newRow("Deleted") << QByteArray(R"({"status":"Deleted"})") << true;
    QTest::newRow("null is absent") << QByteArray(R"({"status":null})") << true;
    QTest::newRow("Done") << QByteArray(R"({"status":"Done"})") << false;
    QTest::newRow("lower case") << QByteArray(R"({"status":"backlog"})") << false;
    QTest::newRow("a number") << QByteArray(R"({"status":1})") << false;
}

void tst_AgileTicketService::statusCoding()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, decodes);
    QCOMPARE(test::decodes<TicketDTO>(json), decodes);
    if (decodes) {
        const TicketDTO dto = decodeJsonText<TicketDTO>(json);
        // Both sides say whether the status is missing: a null in the JSON must give an empty
        // optional, and any text a filled one.
        QCOMPARE(parseJson(json).at("status").is_null(), !dto.status.has_value());
        // Comparing the bytes shows more than the status spelling: fields that are not set must be
        // left out, or the object would come back with more keys than it had.
        if (dto.status)
            QCOMPARE(writeJson(dto.toJson()), json);
    }
}

void tst_AgileTicketService::outgoingBody_data()
{
    QTest::addColumn<bool>("withCreator");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("completedWithDiffs");
    QTest::addColumn<QStringList>("expectedFiles");
    QTest::newRow("no creator id") << false << QStringList{"/p/A.swift"} << false << QStringList{"file:///p/A.swift"};
    QTest::newRow("creator id") << true << QStringList{"/p/A.swift"} << false << QStringList{"file:///p/A.swift"};
    QTest::newRow("a repeated URL once") << true << QStringList{"/p/A.swift", "/p/B c.swift", "/p/A.swift"} << false
                                         << QStringList{"file:///p/A.swift", "file:///p/B%20c.swift"};
    QTest::newRow("no files") << true << QStringList{} << false << QStringList{};
    QTest::newRow("diffs never sent") << true << QStringList{} << true << QStringList{};
}

// Exactly the wire fields, ids upper case, nothing local.
void tst_AgileTicketService::outgoingBody()
{
    QFETCH(bool, withCreator);
    QFETCH(QStringList, files);
    QFETCH(bool, completedWithDiffs);
    QFETCH(QStringList, expectedFiles);

    QList<QUrl> urls;
    for (const QString &file : files)
        urls.append(QUrl::fromLocalFile(file));
    // addTicket saves the ticket, and the setters below change it without a further save. The body
    // must therefore come from the object as it stands in memory.
    AgileTicket *ticket = f.addTicket(QStringLiteral("Body"), f.project, TicketStatus::workQueue, urls);
    ticket->setCreatorId(withCreator ? std::optional<QUuid>(QUuid::createUuid()) : std::nullopt);
    ticket->setAssigneeId(QUuid::createUuid());
    // Attachments and new file requests have no key in the expected body, so the comparison of the
    // whole object fails if either is ever sent.
    ticket->setAttachments({QUrl::fromLocalFile(QStringLiteral("/p/Attached.png"))});
    ticket->setNewFileRequests({QUrl::fromLocalFile(QStringLiteral("/p/New.swift"))});
    if (completedWithDiffs) {
        ticket->setStatus(TicketStatus::completed);
        ticket->setCompletionSummary(QStringLiteral("Done it"));
        // An error message that is set but empty still goes out as "". The rows that leave it
        // unset expect no errorMessage key at all.
        ticket->setErrorMessage(QString());
        ticket->setGitDiff({new GitDiff(QUuid::createUuid(), QStringLiteral("App.swift"), QStringLiteral("Modified"),
                                        QStringLiteral("+1"))});
    }
    // The id is put under the parent project as well as under the other one, so a PUT sent to the
    // wrong project would also find its ticket. The check of the request path is what tells the
    // two apart.
    f.table()->put(f.projectKey(), nlohmann::json{{"id", uuidText(ticket->id()).toStdString()}});

    // Sent under the project the caller names, whatever the ticket's parent.
    Project *other = f.addProject(QStringLiteral("Other"));
    f.table()->put(f.projectKey(other), nlohmann::json{{"id", uuidText(ticket->id()).toStdString()}});
    test::waitFor(service()->updateTicket(ticket, other->projectId()));

    const auto request = f.server().lastRequest(QStringLiteral("PUT"), ticketRoute);
    QVERIFY(request);
    QCOMPARE(request->path, QStringLiteral("/projects/%1/tickets/%2").arg(f.projectKey(other), uuidText(ticket->id())));
    const nlohmann::json body = nlohmann::json::parse(request->body.toStdString());

    // The fields that go out for every row. The associated files stay an array even when there are
    // none, while the creator and the completion fields are added below only for the rows that set
    // them.
    nlohmann::json expected{
        {"id", uuidText(ticket->id()).toStdString()},
        {"projectId", f.projectKey(other).toStdString()},
        {"title", "Body"},
        {"summary", "Body summary"},
        {"assignee", uuidText(*ticket->assigneeId()).toStdString()},
        {"status", completedWithDiffs ? "Completed" : "Work Queue"},
        {"mainFile", "file:///projects/Board/App.swift"},
        {"associatedFiles", nlohmann::json::array()},
    };
    for (const QString &file : expectedFiles)
        expected["associatedFiles"].push_back(file.toStdString());
    if (withCreator)
        expected["creator"] = uuidText(*ticket->creatorId()).toStdString();
    if (completedWithDiffs) {
        expected["completionSummary"] = "Done it";
        expected["errorMessage"] = "";
    }
    // nlohmann::json keeps object keys sorted, so the order of keys on the wire does not matter
    // here, but the order of the files in their array does. Comparing text makes a failure print
    // both bodies.
    QCOMPARE(QString::fromStdString(body.dump()), QString::fromStdString(expected.dump()));
    // The search is case-sensitive and uuidText writes upper-case letters, so a random id
    // containing ADA cannot trip this check.
    QVERIFY(body.dump().find("Ada") == std::string::npos);   // no display names
}

// What the merge reads back from the server's URL texts.
void tst_AgileTicketService::incomingURLs()
{
    // The %20 is decoded, so the result equals the URL made from the plain local path and can be
    // compared with URLs stored locally.
    QCOMPARE(TicketDTO::parsedURL(QStringLiteral("file:///p/B%20c.swift")), QUrl::fromLocalFile(QStringLiteral("/p/B c.swift")));
    QVERIFY(!TicketDTO::parsedURL(QString()));
    // A raw space is turned down instead of being mended. QUrl's default tolerant parsing would
    // encode it and accept the text, so the parser has to be stricter than that.
    QVERIFY(!TicketDTO::parsedURL(QStringLiteral("file:///p/a b.swift")));
    QVERIFY(!TicketDTO::parsedURL(QStringLiteral("http://[::1")));
    // A text that cannot be parsed is skipped without failing the list, and a repeat is dropped in
    // favour of its first place: B, bad, A, B becomes B, A.
    const QList<QUrl> urls = TicketDTO::parsedURLs(
        {QStringLiteral("file:///p/B.swift"), QStringLiteral("not a url"), QStringLiteral("file:///p/A.swift"),
         QStringLiteral("file:///p/B.swift")});
    QCOMPARE(urls, (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/p/B.swift")), QUrl::fromLocalFile(QStringLiteral("/p/A.swift"))}));
}

// However many slashes end the base, none or two, exactly one separates it from the project path.
// A base without a scheme, or an empty one, is an error and not a relative URL.
void tst_AgileTicketService::urls_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("prefix");   // empty: invalidURL
    QTest::newRow("origin") << "https://api.example.com" << "https://api.example.com/";
    QTest::newRow("origin with slash") << "https://api.example.com/" << "https://api.example.com/";
    QTest::newRow("path") << "https://api.example.com/v1" << "https://api.example.com/v1/";
    QTest::newRow("path with slash") << "https://api.example.com/v1/" << "https://api.example.com/v1/";
    QTest::newRow("path with slashes") << "https://api.example.com/v1//" << "https://api.example.com/v1/";
    QTest::newRow("port") << "http://127.0.0.1:8080/api" << "http://127.0.0.1:8080/api/";
    QTest::newRow("not a URL") << "api.example.com" << "";
    QTest::newRow("empty") << "" << "";
}

void tst_AgileTicketService::urls()
{
    QFETCH(QString, base);
    QFETCH(QString, prefix);
    // The ids are parsed from lower case on purpose: the expected URLs below carry them in upper
    // case, which shows that the builder does not just pass on some input text.
    const QUuid projectId = QUuid::fromString(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    const QUuid ticketId = QUuid::fromString(QStringLiteral("16fd2706-8baf-433b-82eb-8c7fada847da"));
    if (prefix.isEmpty()) {
        // The error comes from building the URL, before there is any request to send.
        QCOMPARE(networkErrorOf([&] { AgileTicketService::ticketsURL(base, projectId); }).kind(), NetworkError::Kind::invalidURL);
        return;
    }
    const QString list = AgileTicketService::ticketsURL(base, projectId).toString(QUrl::FullyEncoded);
    const QString one = AgileTicketService::ticketURL(base, projectId, ticketId).toString(QUrl::FullyEncoded);
    QCOMPARE(list, prefix + "projects/E621E1F8-C36C-495A-93FC-0C247A3E6E5F/tickets");
    QCOMPARE(one, prefix + "projects/E621E1F8-C36C-495A-93FC-0C247A3E6E5F/tickets/16FD2706-8BAF-433B-82EB-8C7FADA847DA");
    // Skips the three characters of "://" so that only slashes in the rest of the URL count. An
    // empty path segment left by a trailing slash in the base would show up here.
    QVERIFY(!one.mid(one.indexOf(QLatin1String("://")) + 3).contains(QLatin1String("//")));
}

// The base URL is read when the service is made, and its path stays in front.
void tst_AgileTicketService::requestsKeepTheBasePath()
{
    // The setting is changed back right after the service is made. A service that read it again at
    // each request would leave out /api and miss the route set below.
    f.backend.useBackend(f.server().baseUrl() + QStringLiteral("/api/"));
    const auto withPath = service();
    f.backend.useBackend(f.server().baseUrl());
    f.server().setReply(QStringLiteral("GET"), QStringLiteral("api/") + ticketListRoute, 200, "[]");
    QCOMPARE(withPath->baseURL(), f.server().baseUrl() + QStringLiteral("/api/"));
    // An empty list is a valid answer, so the sync ends normally and the test can look at the path
    // of the GET alone.
    test::waitFor(withPath->syncTickets(f.project));
    const auto request = f.server().lastRequest(QStringLiteral("GET"), QStringLiteral("api/") + ticketListRoute);
    QVERIFY(request);
    QCOMPARE(request->path, QStringLiteral("/api/projects/%1/tickets").arg(f.projectKey()));
    QVERIFY(request->body.isEmpty());
}

void tst_AgileTicketService::headersAndConsole_data()
{
    QTest::addColumn<QString>("token");   // empty: none stored
    QTest::newRow("no token") << "";
    QTest::newRow("token") << "tok-5e1f-secret";
}

// The client's headers go out; a failing upload's console line holds neither
// the token nor any header.
void tst_AgileTicketService::headersAndConsole()
{
    QFETCH(QString, token);
    f.backend.storeToken(token.isEmpty() ? std::nullopt : std::optional<QString>(token));
    AgileTicket *ticket = f.addTicket(QStringLiteral("Headers"), f.project);
    // The server's reason quotes an Authorization header, so the console line has text in it that
    // must be cut out before it is written.
    f.server().setReply(QStringLiteral("PUT"), ticketRoute, 500, R"({"error":true,"reason":"Authorization: Bearer echo"})");

    // Capturing starts before the service does anything, because the lines are later compared as a
    // whole list: the sync must write nothing and the update exactly one line.
    Console::Capture capture;
    const auto tickets = service();
    test::waitFor(tickets->syncTickets(f.project));
    AgileTicketService::Update update;
    update.status = TicketStatus::workQueue;
    // applyUpdate ends normally although the PUT is answered with 500. It reports the failure on
    // the console, where updateTicket would throw it to the caller.
    test::waitFor(tickets->applyUpdate(ticket, update));

    // Goes over the GET of the sync and the PUT of the update alike, so a header set for one
    // method only would be noticed. Without a token the Authorization header must be missing
    // altogether, not empty.
    for (const RecordedRequest &request : f.server().requests()) {
        QCOMPARE(request.header(QStringLiteral("Content-Type")), std::optional<QString>(QStringLiteral("application/json")));
        if (token.isEmpty())
            QVERIFY(!request.header(QStringLiteral("Authorization")));
        else
            QCOMPARE(request.header(QStringLiteral("Authorization")), std::optional<QString>("Bearer " + token));
    }
    // One GET from the sync and one PUT from the update. A retry, or a ticket sent by the sync,
    // would raise the count.
    QCOMPARE(f.server().requests().size(), 2);
    // The server's own words are kept, the credential it quotes is not.
    QCOMPARE(capture.lines(), QStringList{QStringLiteral("Failed to sync update ticket: The server answered 500 "
                                                         "Internal Server Error: Authorization: [redacted]")});
    for (const QString &line : capture.lines()) {
        QVERIFY(!line.contains(QLatin1String("Bearer")));
        QVERIFY(token.isEmpty() || !line.contains(token));
    }
}

// Each element stands second in a list whose first element renames the local ticket. "Server
// title" therefore means the list was merged, and "Local" that nothing of it was, not even the
// valid first element.
void tst_AgileTicketService::listDecoding_data()
{
    QTest::addColumn<QString>("element");   // {KNOWN}: the local ticket's id in lower case
    QTest::addColumn<bool>("decodes");
    QTest::addColumn<QString>("knownTitle");   // the local ticket's title afterwards
    // An element without an id is valid JSON for a ticket but makes none: the test still expects
    // one ticket in the project afterwards.
    QTest::newRow("empty object") << "{}" << true << "Server title";
    // The id is unknown locally and the element lacks the title and other fields a new ticket
    // needs, so it decodes, yet the project still has just its one ticket.
    QTest::newRow("null status") << R"({"id":"0E9E45A3-7E0C-4F4B-A4F8-6E7B9C4B8E01","status":null})" << true << "Server title";
    QTest::newRow("unknown status") << R"({"id":"0E9E45A3-7E0C-4F4B-A4F8-6E7B9C4B8E01","status":"Done"})" << false << "Local";
    // A diff may come without an id and is given one locally, but its changes text is required:
    // the next two rows fail with it missing or null.
    QTest::newRow("diff without id")
        << R"({"id":"{KNOWN}","gitDiff":[{"filename":"A.swift","status":"Modified","changes":"+a"}]})" << true << "Server title";
    QTest::newRow("diff without changes")
        << R"({"id":"{KNOWN}","gitDiff":[{"filename":"A.swift","status":"Modified"}]})" << false << "Local";
    QTest::newRow("diff changes null")
        << R"({"id":"{KNOWN}","gitDiff":[{"filename":"A.swift","status":"Modified","changes":null}]})" << false << "Local";
    QTest::newRow("title a number") << R"({"id":"0E9E45A3-7E0C-4F4B-A4F8-6E7B9C4B8E01","title":5})" << false << "Local";
    QTest::newRow("bad uuid") << R"({"id":"not-a-uuid"})" << false << "Local";
    // QUuid::fromString alone would accept the braces, so this row holds the decoder to the plain
    // form of an id.
    QTest::newRow("braced uuid") << R"({"id":"{0E9E45A3-7E0C-4F4B-A4F8-6E7B9C4B8E01}"})" << false << "Local";
    QTest::newRow("files not texts") << R"({"id":"{KNOWN}","associatedFiles":[1]})" << false << "Local";
    // The createdAt text is no date at all, yet the list decodes: keys that the merge does not
    // read must not be able to fail it.
    QTest::newRow("unknown keys ignored") << R"({"id":"{KNOWN}","colour":"red","createdAt":"yesterday"})" << true << "Server title";
    QTest::newRow("lower-case id matches") << R"({"id":"{KNOWN}","summary":"from lower case"})" << true << "Server title";
}

// One list with a good update of the local ticket and the element under test:
// the list merges whole or not at all.
void tst_AgileTicketService::listDecoding()
{
    QFETCH(QString, element);
    QFETCH(bool, decodes);
    QFETCH(QString, knownTitle);
    AgileTicket *known = f.addTicket(QStringLiteral("Local"), f.project);
    const QString knownId = uuidText(known->id()).toLower();
    element.replace(QLatin1String("{KNOWN}"), knownId);

    // The good update comes first so that a failure in the second element is met after a usable
    // one. If elements were merged one by one as they decode, the title would already have
    // changed.
    nlohmann::json list = nlohmann::json::array();
    list.push_back({{"id", knownId.toStdString()}, {"title", "Server title"}});
    list.push_back(nlohmann::json::parse(element.toStdString()));
    f.table()->seed(f.projectKey(), list);

    const auto tickets = service();
    if (decodes) {
        test::waitFor(tickets->fetchTickets(f.project->projectId()));
    } else {
        // A list that cannot be decoded reaches the caller as an error of its own kind, different
        // from an answer with a failing status.
        const NetworkError error = networkErrorOf([&] { test::waitFor(tickets->fetchTickets(f.project->projectId())); });
        QCOMPARE(error.kind(), NetworkError::Kind::decodingError);
    }
    // In the rows that use the known id both elements speak of the same ticket. The second gives
    // no title, and a field that is missing leaves the value alone, so the title from the first
    // stays.
    QCOMPARE(known->title(), knownTitle);
    QCOMPARE(f.project->tickets().size(), 1);
    // Holds for both outcomes: a merged list has been saved by the time the task ends, and a
    // rejected one has left nothing behind to save.
    QVERIFY(!f.context().hasChanges());
    if (QByteArray(QTest::currentDataTag()) == "lower-case id matches")
        QCOMPARE(known->summary(), QStringLiteral("from lower case"));
    // The row's element has no diff id, so a null id here would mean the diff was stored without
    // one being made for it.
    if (QByteArray(QTest::currentDataTag()) == "diff without id") {
        QCOMPARE(known->gitDiff().size(), 1);
        QVERIFY(!known->gitDiff().first()->id().isNull());
    }
}

void tst_AgileTicketService::createWithoutProjectSendsNothing()
{
    Console::Capture capture;
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/p/One.swift"));
    // With no project there is no route to post to. The ticket is made and saved in the store all
    // the same, and it is returned as in the normal case.
    AgileTicket *ticket = test::waitFor(service()->createTicket(
        nullptr, QStringLiteral("Loose"), QStringLiteral("No project"), QStringLiteral("Ada"), std::nullopt,
        QStringLiteral("Unassigned"), std::nullopt, TicketStatus::backlog, file, QSet<QUrl>{file}));
    QVERIFY(ticket);
    QVERIFY(!ticket->parent());
    QVERIFY(ticket->persistentModelID().isValid());
    QVERIFY(!f.context().hasChanges());
    QCOMPARE(ticket->associatedFilesArray(), QList<QUrl>{file});
    QVERIFY(ticket->attachments().isEmpty());
    QVERIFY(ticket->newFileRequests().isEmpty());
    QVERIFY(!ticket->errorMessage());
    QVERIFY(f.server().requests().isEmpty());
    // Being without a project is not reported as a failed upload, so the console stays empty.
    QVERIFY(capture.lines().isEmpty());
}

void tst_AgileTicketService::createAgainstAFailingServerKeepsTheTicket()
{
    // Queued for a single POST, unlike setReply, which stays in force. The second create further
    // down therefore gets through to the server's table.
    f.server().enqueueReply(QStringLiteral("POST"), ticketListRoute, BackendReply::json(500, R"({"error":true})"));
    Console::Capture capture;
    const QUuid creatorId = QUuid::createUuid();
    // The failed upload does not throw: the caller gets the saved ticket, and the failure is only
    // written to the console.
    AgileTicket *ticket = test::waitFor(service()->createTicket(
        f.project, QStringLiteral("Kept"), QStringLiteral("Server down"), QStringLiteral("Ada"), creatorId,
        QStringLiteral("Unassigned"), std::nullopt, TicketStatus::workQueue,
        QUrl::fromLocalFile(QStringLiteral("/p/Kept.swift")), QSet<QUrl>()));
    QVERIFY(ticket);
    QCOMPARE(ticket->parent(), f.project.data());
    QVERIFY(ticket->persistentModelID().isValid());
    QCOMPARE(ticket->status(), TicketStatus::workQueue);
    // This answer has no "reason" text, so the line ends after the status phrase. Compare
    // headersAndConsole, where the reason is added after it.
    QCOMPARE(capture.lines(), QStringList{QStringLiteral("Failed to sync create ticket: The server answered 500 "
                                                         "Internal Server Error")});

    const QList<nlohmann::json> posted = f.sentBodies(QStringLiteral("POST"), ticketListRoute);
    QCOMPARE(posted.size(), 1);
    QCOMPARE(posted.first().at("creator").get<std::string>(), uuidText(creatorId).toStdString());
    QCOMPARE(posted.first().at("associatedFiles"), nlohmann::json::array());
    // The display name "Unassigned" is given but no assignee id, and only an id is ever sent as
    // the assignee, so the key is missing.
    QVERIFY(!posted.first().contains("assignee"));

    // A second ticket reaches the server's table.
    AgileTicket *second = test::waitFor(service()->createTicket(
        f.project, QStringLiteral("Stored"), QString(), QStringLiteral("Ada"), creatorId, QStringLiteral("Unassigned"),
        std::nullopt, TicketStatus::backlog, QUrl::fromLocalFile(QStringLiteral("/p/S.swift")), QSet<QUrl>()));
    QVERIFY(f.table()->ticket(f.projectKey(), uuidText(second->id())));
    // Still the one line from the first ticket: the second create succeeded and wrote nothing.
    QCOMPARE(capture.lines().size(), 1);
}

void tst_AgileTicketService::failedSaveIsNamedAndTheUploadStillGoes()
{
    // Called after init has saved the project, so only the writes of the ticket itself meet the
    // failing store. The next init opens a new store file, which ends the effect.
    f.failSaves();
    Console::Capture capture;
    AgileTicket *ticket = test::waitFor(service()->createTicket(
        f.project, QStringLiteral("Unsaved"), QString(), QStringLiteral("Ada"), std::nullopt, QStringLiteral("Unassigned"),
        std::nullopt, TicketStatus::backlog, QUrl::fromLocalFile(QStringLiteral("/p/U.swift")), QSet<QUrl>()));
    QVERIFY(ticket);
    // The ticket is still in the context and unsaved. A failed save must not drop it, or the
    // returned pointer would stand for a ticket that is lost.
    QVERIFY(f.context().hasChanges());   // still pending for the next save
    const QStringList lines = linesStartingWith(capture, QStringLiteral("Failed to save created ticket: "));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(QLatin1String("database or disk is full")), qPrintable(lines.first()));
    // Together with the count above this shows that the save failure is the only message, so the
    // upload was not only sent but also succeeded.
    QCOMPARE(capture.lines().size(), 1);
    QCOMPARE(f.server().requests(QStringLiteral("POST"), ticketListRoute).size(), 1);
}

void tst_AgileTicketService::applyUpdateWritesOnlyTheGivenFields()
{
    // The ticket belongs to another project than the one a board would show.
    Project *other = f.addProject(QStringLiteral("Other"));
    // Starts in the Work Queue and with an associated file, so the test can tell a field that was
    // changed from one that was left as it was.
    AgileTicket *ticket = f.addTicket(QStringLiteral("Update"), other, TicketStatus::workQueue,
                                      {QUrl::fromLocalFile(QStringLiteral("/p/A.swift"))});
    ticket->setErrorMessage(QStringLiteral("old failure"));
    f.saveNow();
    // Only the id is put in the table. Every other field found there later must have come with the
    // PUT.
    f.table()->put(f.projectKey(other), nlohmann::json{{"id", uuidText(ticket->id()).toStdString()}});
    // addTicket dates the ticket an hour back, so the strict comparison further down cannot end in
    // a tie within one clock tick.
    const QDateTime before = ticket->updatedAt();
    const QUrl mainFile = ticket->mainFile();

    // Fields of the update that stay unset mean "leave as it is", not "clear". The main file, the
    // files, the completion summary and the assignee are checked for that below.
    AgileTicketService::Update update;
    update.status = TicketStatus::backlog;
    update.errorMessage = QStringLiteral("Build failed");
    test::waitFor(service()->applyUpdate(ticket, update));

    QCOMPARE(ticket->status(), TicketStatus::backlog);
    QCOMPARE(ticket->errorMessage(), std::optional<QString>(QStringLiteral("Build failed")));
    QCOMPARE(ticket->mainFile(), mainFile);
    QCOMPARE(ticket->associatedFilesArray(), QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/p/A.swift"))});
    QVERIFY(!ticket->completionSummary());
    QVERIFY(!ticket->assigneeId());
    QVERIFY(ticket->updatedAt() > before);
    QVERIFY(!f.context().hasChanges());

    const auto request = f.server().lastRequest(QStringLiteral("PUT"), ticketRoute);
    QVERIFY(request);
    QCOMPARE(request->path, QStringLiteral("/projects/%1/tickets/%2").arg(f.projectKey(other), uuidText(ticket->id())));
    const nlohmann::json stored = *f.table()->ticket(f.projectKey(other), uuidText(ticket->id()));
    QCOMPARE(stored.at("status").get<std::string>(), std::string("Backlog"));
    QCOMPARE(stored.at("errorMessage").get<std::string>(), std::string("Build failed"));
    // The title was not part of the update, and the table started with the id alone: the PUT
    // carries the ticket's full set of wire fields, not just the changed ones.
    QCOMPARE(stored.at("title").get<std::string>(), std::string("Update"));
    QCOMPARE(stored.at("associatedFiles"), nlohmann::json::array({"file:///p/A.swift"}));
}

void tst_AgileTicketService::applyUpdateWithoutParentSendsNothing()
{
    AgileTicket *ticket = f.addTicket(QStringLiteral("Loose"), nullptr);
    const QDateTime before = ticket->updatedAt();
    Console::Capture capture;
    AgileTicketService::Update update;
    update.completionSummary = QStringLiteral("Done");
    // The local half of an update does not depend on a project: the field is written, the date
    // moves on and the change is saved, and only the sending is left out.
    test::waitFor(service()->applyUpdate(ticket, update));
    QCOMPARE(ticket->completionSummary(), std::optional<QString>(QStringLiteral("Done")));
    QVERIFY(ticket->updatedAt() > before);
    QVERIFY(!f.context().hasChanges());
    QVERIFY(f.server().requests().isEmpty());
    QVERIFY(capture.lines().isEmpty());
}

void tst_AgileTicketService::updateTicketChangesNothingLocally()
{
    AgileTicket *ticket = f.addTicket(QStringLiteral("Unchanged"), f.project);
    // Left unsaved on purpose. updateTicket must send this title but must neither save it nor move
    // the date, which is how it differs from applyUpdate.
    ticket->setTitle(QStringLiteral("Edited, not saved"));
    const QDateTime before = ticket->updatedAt();
    f.server().setReply(QStringLiteral("PUT"), ticketRoute, 200, "{}");
    test::waitFor(service()->updateTicket(ticket, f.project->projectId()));
    QCOMPARE(ticket->updatedAt(), before);
    // The title is still pending, so the service did not save the context along the way.
    QVERIFY(f.context().hasChanges());
    QCOMPARE(f.sentBodies(QStringLiteral("PUT"), ticketRoute).first().at("title").get<std::string>(),
             std::string("Edited, not saved"));

    // Stays in force for later PUTs. The answer is plain text and not JSON, and the error must
    // still carry it unchanged together with the status.
    f.server().setReply(QStringLiteral("PUT"), ticketRoute, 503, "busy");
    const NetworkError error = networkErrorOf([&] { test::waitFor(service()->updateTicket(ticket, f.project->projectId())); });
    QCOMPARE(error.kind(), NetworkError::Kind::invalidResponse);
    QCOMPARE(error.statusCode(), 503);
    QCOMPARE(error.body(), std::optional<QString>(QStringLiteral("busy")));
}

// Decides which failures keep an edit. No answer, a 5xx, a 401 and a 429 leave it waiting for a
// later sync, while a 404 or a 422 refuses the edit itself and ends it. In the last two rows
// "kept" describes the moment right after the failed PUT, before the ticket goes.
void tst_AgileTicketService::unsentEditSurvivesARestart_data()
{
    QTest::addColumn<int>("status");   // of the failed PUT; 0: the backend is not reachable
    QTest::addColumn<QString>("gone"); // what became of the ticket before the restart
    QTest::addColumn<bool>("kept");    // the edit waits for the server, else the server's state wins
    QTest::newRow("server error") << 500 << QString() << true;
    QTest::newRow("server busy") << 503 << QString() << true;
    QTest::newRow("server not reachable") << 0 << QString() << true;
    QTest::newRow("signed out") << 401 << QString() << true;
    QTest::newRow("too many requests") << 429 << QString() << true;
    QTest::newRow("refused: not found") << 404 << QString() << false;
    QTest::newRow("refused: unprocessable") << 422 << QString() << false;
    QTest::newRow("ticket deleted") << 500 << QStringLiteral("deleted") << true;
    QTest::newRow("ticket removed from the store") << 500 << QStringLiteral("removed") << true;
}

void tst_AgileTicketService::unsentEditSurvivesARestart()
{
    QFETCH(int, status);
    QFETCH(QString, gone);
    QFETCH(bool, kept);
    // Auto-enqueue counts as on when unset, so it is turned off to leave the result to the kept
    // edit alone.
    UserDefaults::standard().setValue(AgileTicketService::autoEnqueueKey, false);
    AgileTicket *ticket = f.addTicket(QStringLiteral("Edit me"), f.project);
    const QUuid ticketId = ticket->id();
    // The server's state from before the edit. It is used again after the restart as an outdated
    // list that tries to undo the new title.
    const nlohmann::json old = serverTicket(ticketId, QStringLiteral("Edit me"), QStringLiteral("Backlog"));
    f.table()->put(f.projectKey(), old);
    // Read before the backend may be stopped: it has to come back on the same port, because the
    // client's base URL still names that one.
    const int port = f.server().port();
    // The guard has to live to the end of the test. Dropping the returned value would run it at
    // once and start the stopped backend again before the PUT is tried.
    const auto restart = f.failNextTicketPut(status == 0, status);
    ticket->setTitle(QStringLiteral("Edited title"));
    // Saves the new title in the store, which alone does not tell that the server lacks it. That
    // is what the entry under unsentEditsKey records.
    f.saveNow();
    {
        // The inner scope ends this service before reopen() replaces the ledger it was made with.
        AgileTicketService service(f.ledger());
        QVERIFY(updateFails(service, ticket, f.project->projectId()));
        QCOMPARE(UserDefaults::standard().contains(AgileTicketService::unsentEditsKey), kept);
        // The failing reply was queued for a PUT and is used up by now, so this delete is answered
        // from the server's table.
        if (gone == QLatin1String("deleted")) {
            test::waitFor(service.deleteTicket(ticket));
        } else if (gone == QLatin1String("removed")) {
            // Goes around the service, so nothing tells it that the ticket is gone. The waiting
            // edit then names a ticket that the next sync cannot find.
            f.context().remove(ticket);
            f.saveNow();
        }
    }

    // The application quits before any sync and starts again.
    f.reopen();
    // The backend comes back only after the store was reopened, so the edit cannot have been sent
    // before the restart.
    if (status == 0)
        f.server().start(port);
    AgileTicketService service(f.ledger());
    const QString keptTitle = kept ? QStringLiteral("Edited title") : QStringLiteral("Edit me");
    if (gone.isEmpty()) {
        // The old pointer belonged to the closed store, so the ticket has to be looked up again by
        // its id. The rows whose ticket is gone do not touch the pointer any more.
        ticket = f.storedTicket(ticketId);
        QVERIFY(ticket);
        // A kept edit holds its ticket; a refused one takes the server's fields.
        service.mergeTickets({TicketDTO::fromJson(old)}, f.project);
        // The store holds "Edited title" in all rows that get here. A kept edit leaves it so,
        // while after a 404 the outdated list turns it back to "Edit me".
        QCOMPARE(ticket->title(), keptTitle);
    }
    // One PUT is due only for an edit that was kept and whose ticket still exists. A refused edit,
    // or one whose ticket was deleted or removed, must send none.
    const int puts = kept && gone.isEmpty() ? 1 : 0;
    f.server().clearRequests();
    test::waitFor(service.syncTickets(f.project));
    QCOMPARE(f.sentBodies(QStringLiteral("PUT"), ticketRoute).size(), puts);
    // Nothing may wait any longer after the sync, not even for a ticket that is gone. Otherwise
    // its entry would stay in the defaults for good.
    QVERIFY(!UserDefaults::standard().contains(AgileTicketService::unsentEditsKey));
    if (gone.isEmpty()) {
        QCOMPARE(QString::fromStdString(f.table()->ticket(f.projectKey(), uuidText(ticketId))->at("title").get<std::string>()),
                 keptTitle);
        QCOMPARE(ticket->title(), keptTitle);
    }
    // Sent once: the next sync sends nothing again.
    test::waitFor(service.syncTickets(f.project));
    // The requests are not cleared between the two syncs, so an unchanged count means that the
    // second one sent no PUT.
    QCOMPARE(f.sentBodies(QStringLiteral("PUT"), ticketRoute).size(), puts);
}

// The sync sends the waiting edit first and merges the list after that. A PUT that is taken makes
// the server's own list say "Edited title". After a refusal the list still says "Edit me" and
// overwrites the local title, and after another 503 the edit keeps holding it.
void tst_AgileTicketService::keptEditMeetsTheServerAtTheNextSync_data()
{
    QTest::addColumn<int>("status");     // of the PUT the sync sends; 0: the server's own answer
    QTest::addColumn<bool>("onServer");  // the server's list holds the ticket
    QTest::addColumn<bool>("keptAgain");
    QTest::addColumn<QString>("title");  // the local title after the next sync's merge
    QTest::newRow("taken") << 0 << true << false << "Edited title";
    QTest::newRow("busy again") << 503 << true << true << "Edited title";
    QTest::newRow("refused: not found") << 404 << true << false << "Edit me";
    QTest::newRow("refused: unprocessable") << 422 << true << false << "Edit me";
    // Nothing to merge: the local ticket keeps its fields, and is not sent again.
    QTest::newRow("refused: gone from the server") << 0 << false << false << "Edited title";
}

// An edit kept after a 503 goes with the next sync; a refusal there ends it
// with one console line, and no later sync sends it again.
void tst_AgileTicketService::keptEditMeetsTheServerAtTheNextSync()
{
    QFETCH(int, status);
    QFETCH(bool, onServer);
    QFETCH(bool, keptAgain);
    QFETCH(QString, title);
    UserDefaults::standard().setValue(AgileTicketService::autoEnqueueKey, false);
    AgileTicket *ticket = f.addTicket(QStringLiteral("Edit me"), f.project);
    // Without this entry the server's table itself refuses the PUT and its list is empty, which is
    // the last row's case.
    if (onServer)
        f.table()->put(f.projectKey(), serverTicket(ticket->id(), QStringLiteral("Edit me"), QStringLiteral("Backlog")));
    AgileTicketService service(f.ledger());
    ticket->setTitle(QStringLiteral("Edited title"));
    // This first failure is the same in all rows and serves to put the edit in the waiting state.
    // What the rows vary is the answer to the next PUT.
    f.server().enqueueReply(QStringLiteral("PUT"), ticketRoute, BackendReply::json(503, R"({"error":"busy"})"));
    QVERIFY(updateFails(service, ticket, f.project->projectId()));

    // Takes away the failed PUT from above, so the counts below begin with the sync.
    f.server().clearRequests();
    // With status 0 nothing is queued and the server's table answers by itself. Otherwise the
    // reply is spent on the sync's one PUT, and a later PUT reaches the table.
    if (status != 0)
        f.server().enqueueReply(QStringLiteral("PUT"), ticketRoute, BackendReply::json(status, R"({"error":"no"})"));
    Console::Capture capture;
    test::waitFor(service.syncTickets(f.project));
    QCOMPARE(f.sentBodies(QStringLiteral("PUT"), ticketRoute).size(), 1);
    // A PUT that reaches the table succeeds only if the ticket is there. In all other rows the
    // sync writes one line, whether the edit is kept again or dropped.
    const bool taken = status == 0 && onServer;
    QCOMPARE(linesStartingWith(capture, QStringLiteral("Failed to sync update ticket: ")).size(), taken ? 0 : 1);
    // The list fetched after a refusal is the server's, and it wins.
    QCOMPARE(ticket->title(), title);
    QCOMPARE(UserDefaults::standard().contains(AgileTicketService::unsentEditsKey), keptAgain);

    test::waitFor(service.syncTickets(f.project));
    // The count runs over both syncs. After a second 503 the edit goes out once more and the table
    // takes it, which makes two PUTs. In the other rows the first sync settled the matter.
    QCOMPARE(f.sentBodies(QStringLiteral("PUT"), ticketRoute).size(), keptAgain ? 2 : 1);
    QCOMPARE(ticket->title(), title);
}

void tst_AgileTicketService::returnedTicketsStayInTheBacklog_data()
{
    QTest::addColumn<bool>("unreachable"); // the backend is stopped until after a restart
    QTest::newRow("server reachable") << false;
    QTest::newRow("server not reachable") << true;
}

// Tickets no engine will carry out go back to the Backlog at once, saved;
// the move reaches the server, also when it is sent only after a restart,
// and no merge of the server's older list takes them back to the Work Queue.
void tst_AgileTicketService::returnedTicketsStayInTheBacklog()
{
    QFETCH(bool, unreachable);
    UserDefaults::standard().setValue(AgileTicketService::autoEnqueueKey, false);
    AgileTicket *queued = f.addTicket(QStringLiteral("Queued"), f.project, TicketStatus::workQueue);
    AgileTicket *done = f.addTicket(QStringLiteral("Done"), f.project, TicketStatus::completed);
    const QUuid queuedId = queued->id();
    // The server's older view, still in the Work Queue. It stands in the table and is later merged
    // by hand, to try to take the local move back.
    const nlohmann::json old = serverTicket(queuedId, QStringLiteral("Queued"), QStringLiteral("Work Queue"));
    f.table()->put(f.projectKey(), old);
    // Reads the table at each call. The ticket must be in it, since the lookup result is used
    // without a check.
    const auto serverStatus = [&] {
        return QString::fromStdString(f.table()->ticket(f.projectKey(), uuidText(queuedId))->at("status").get<std::string>());
    };
    // The port is read while the backend runs, and the guard starts it again even if a check fails
    // halfway, so the tests that follow still have a server.
    const int port = f.server().port();
    const auto restart = qScopeGuard([&] {
        if (!f.server().isRunning())
            f.server().start(port);
    });
    if (unreachable)
        f.server().stop();
    Console::Capture capture;

    // Not awaited: on return the move is made and saved locally, and the PUT is still under way.
    // The null entry is skipped and the completed ticket keeps its status, so one ticket is sent.
    AgileTicketService::returnToBacklog(f.ledger(), {queued, done, nullptr});
    QCOMPARE(queued->status(), TicketStatus::backlog);
    QCOMPARE(done->status(), TicketStatus::completed);
    QVERIFY(!f.context().hasChanges());
    if (unreachable) {
        // Waits until the background send has failed, so that it is over before reopen() replaces
        // the store and the ledger. One line means that only the queued ticket was sent.
        QTRY_COMPARE_WITH_TIMEOUT(linesStartingWith(capture, QStringLiteral("Failed to sync update ticket: ")).size(), 1, 10000);
        // The application quits before the server is back, and starts again.
        f.reopen();
        f.server().start(port);
        queued = f.storedTicket(queuedId);
        QVERIFY(queued);
        QCOMPARE(queued->status(), TicketStatus::backlog);
    } else {
        // Kept until the server took it.
        QVERIFY(UserDefaults::standard().contains(AgileTicketService::unsentEditsKey));
        // The server's answer is handled once the event loop runs, which this wait allows. Until
        // then the entry has to be there, as checked just before.
        QTRY_VERIFY_WITH_TIMEOUT(!UserDefaults::standard().contains(AgileTicketService::unsentEditsKey), 10000);
        QCOMPARE(serverStatus(), QStringLiteral("Backlog"));
    }
    AgileTicketService service(f.ledger());
    if (unreachable) {
        // The server still holds the Work Queue: its list does not win over the move.
        service.mergeTickets({TicketDTO::fromJson(old)}, f.project);
        QCOMPARE(queued->status(), TicketStatus::backlog);
    }
    // In the reachable case the move has already gone out. Clearing it lets the count below show
    // that the sync does not send it a second time.
    f.server().clearRequests();
    test::waitFor(service.syncTickets(f.project));
    QCOMPARE(f.sentBodies(QStringLiteral("PUT"), ticketRoute).size(), unreachable ? 1 : 0);
    QCOMPARE(serverStatus(), QStringLiteral("Backlog"));
    QCOMPARE(queued->status(), TicketStatus::backlog);
    QVERIFY(!UserDefaults::standard().contains(AgileTicketService::unsentEditsKey));
}

void tst_AgileTicketService::deleteFailureReachesTheCallerAndTheTicketStaysDeleted()
{
    AgileTicket *ticket = f.addTicket(QStringLiteral("Doomed"), f.project);
    f.server().setReply(QStringLiteral("DELETE"), ticketRoute, 500, R"({"error":true})");
    const QDateTime before = ticket->updatedAt();
    // Unlike applyUpdate, deleteTicket passes the failure on to its caller. The local side is
    // finished before that: the status is set and saved, and nothing rolls it back.
    const NetworkError error = networkErrorOf([&] { test::waitFor(service()->deleteTicket(ticket)); });
    QCOMPARE(error.kind(), NetworkError::Kind::invalidResponse);
    QCOMPARE(error.statusCode(), 500);
    // Deleting is a status. The ticket stays in the store and can still be read through the same
    // pointer.
    QCOMPARE(ticket->status(), TicketStatus::deleted);
    QVERIFY(ticket->updatedAt() > before);
    QVERIFY(!f.context().hasChanges());
    const auto request = f.server().lastRequest(QStringLiteral("DELETE"), ticketRoute);
    QVERIFY(request);
    QCOMPARE(request->path, QStringLiteral("/projects/%1/tickets/%2").arg(f.projectKey(), uuidText(ticket->id())));
    QVERIFY(request->body.isEmpty());

    // Against the server's table the ticket goes there too.
    AgileTicket *stored = f.addTicket(QStringLiteral("Stored"), f.project);
    // Lifts the standing 500, so the DELETE below reaches the server's table. The ticket is put
    // there afterwards, to be removed by it.
    f.server().reset();
    f.table()->put(f.projectKey(), nlohmann::json{{"id", uuidText(stored->id()).toStdString()}});
    test::waitFor(service()->deleteTicket(stored));
    QVERIFY(!f.table()->ticket(f.projectKey(), uuidText(stored->id())));
}

void tst_AgileTicketService::deleteWithoutParentSendsNothing()
{
    AgileTicket *ticket = f.addTicket(QStringLiteral("Loose"), nullptr);
    // Ends without an error: with no project there is nowhere to send the DELETE, and the local
    // status is all that changes.
    test::waitFor(service()->deleteTicket(ticket));
    QCOMPARE(ticket->status(), TicketStatus::deleted);
    QVERIFY(!f.context().hasChanges());
    QVERIFY(f.server().requests().isEmpty());
}

void tst_AgileTicketService::fetchForAnUnknownProjectChangesNothing()
{
    const QUuid unknown = QUuid::createUuid();
    // The ticket has all the fields a new one needs, so only the missing project can be the reason
    // why it is not stored.
    f.table()->seed(uuidText(unknown), nlohmann::json::array({serverTicket(QUuid::createUuid(), "Orphan", "Backlog")}));
    int notified = 0;
    // The observer counts into a local variable and must be removed before that goes out of scope.
    // A ticket of an unknown project must not be announced as enqueued either.
    const auto token = NotificationCenter::defaultCenter().addObserver(AgileTicketService::didAutoEnqueueTicket,
                                                                       [&](const QVariantMap &) { ++notified; });
    test::waitFor(service()->fetchTickets(unknown));
    NotificationCenter::defaultCenter().removeObserver(token);
    // The list is requested all the same: an unknown project does not stop the fetch, it leaves
    // the answer without a place to go.
    QCOMPARE(f.server().requests(QStringLiteral("GET"), ticketListRoute).size(), 1);
    QCOMPARE(f.context().fetch<AgileTicket>().size(), 0);
    QCOMPARE(notified, 0);
}

// The service goes after its request went out and before its list is decoded:
// the global pool's one thread is held until then, so the decode runs with
// the service gone. The fetch ends, and nothing of the list reaches the store.
void tst_AgileTicketService::serviceGoneWhileItsListDecodes()
{
    AgileTicket *known = f.addTicket(QStringLiteral("Local"), f.project);
    // Uses the known id with a new title, so a merge that still took place would show at once in
    // the local ticket.
    f.table()->seed(f.projectKey(), nlohmann::json::array({{{"id", uuidText(known->id()).toLower().toStdString()},
                                                             {"title", "Server title"}}}));
    // The global pool is shared by the whole program, so its thread limit is remembered here and
    // put back by the guard.
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    // Declared before the guard and so destroyed after it. The guard opens the gate and waits for
    // the worker, which is still reading it.
    Gate poolHeld;
    const auto restore = qScopeGuard([&] {
        poolHeld.open = true;
        pool->waitForDone();
        pool->setMaxThreadCount(threads);
    });
    std::atomic<bool> holding{false};
    pool->start([&] {
        holding = true;
        poolHeld.wait();
    });
    // Goes on only when the worker really occupies the one thread. Starting the fetch earlier
    // could let the decode run before the gate task.
    QTRY_VERIFY(holding);

    auto tickets = service();
    // A QCoro task starts running at the call, so the request goes out although nothing waits for
    // the task yet.
    QCoro::Task<> fetch = tickets->fetchTickets(f.project->projectId());
    // The service may go only after the request has arrived, otherwise the test would cover a
    // fetch that never got that far. The decode cannot start meanwhile, as the pool's thread is
    // taken.
    QTRY_COMPARE(f.server().requests(QStringLiteral("GET"), ticketListRoute).size(), 1);
    tickets.reset();
    poolHeld.open = true;
    // The task can only be moved. The wait itself is part of the test: a fetch that hung after
    // losing its service would never get past this line.
    test::waitFor(std::move(fetch));
    QCOMPARE(known->title(), QStringLiteral("Local"));
    QVERIFY(!f.context().hasChanges());
}

void tst_AgileTicketService::syncAllWithoutProjectsSendsNothing()
{
    // init always adds one project, so it has to be removed and the removal saved to get a store
    // with none.
    f.context().remove(f.project);
    f.saveNow();
    test::waitFor(service()->syncAllProjects());
    QVERIFY(f.server().requests().isEmpty());
}

void tst_AgileTicketService::autoEnqueueSetting()
{
    // init removed the key, so this first check sees the default: a missing value means on, and
    // only a stored false turns it off.
    QVERIFY(AgileTicketService::isAutoEnqueueEnabled());
    UserDefaults::standard().setValue(AgileTicketService::autoEnqueueKey, false);
    QVERIFY(!AgileTicketService::isAutoEnqueueEnabled());
    UserDefaults::standard().setValue(AgileTicketService::autoEnqueueKey, true);
    QVERIFY(AgileTicketService::isAutoEnqueueEnabled());
}

// The test class is declared in a .cpp file, so the code moc generates for Q_OBJECT has to be
// included here at the end, after the class is complete.
DOVERAZ_TEST_MAIN(tst_AgileTicketService)
#include "tst_AgileTicketService.moc"
