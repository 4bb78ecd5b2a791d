/*
 * Checks how a ticket list from the server is merged into the local store: which fields change,
 * which tickets are made, queued, announced and uploaded, and what a local change holds back.
 * Before each test or data row, init() rebuilds three saved tickets, and the tests then seed a
 * fake server, run a fetch or a direct merge, and compare the store, the project and the requests
 * sent. The table-driven test turns each case into rows for several routes, so that one
 * expectation has to hold however the list comes in. The later tests steer the timing, with gates
 * on the server's replies or with slots that run when the store changes. Setup must be done before
 * the observers and save counters are attached, or its own posts, saves and requests would be
 * counted.
 */
#include "Doveraz/Tickets/AgileTicketService.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Notifications/NotificationCenter.h"
#include "Tickets/TicketFixture.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"

#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>

using namespace doveraz;
using namespace doveraz::test;

namespace {

// Fixed, so that a list text can name Alpha's stored diff through {DIFF}, and a test can tell a
// reused record from a new one.
const QUuid diffOfAlpha = QUuid::fromString(QStringLiteral("5B0C44C2-6C3E-4D55-9A0E-2F1B3C4D5E6F"));
// None of the tickets made in init() is looked up by this id; byName() falls back to it for a name
// it has no id for.
const QUuid newTicketId = QUuid::fromString(QStringLiteral("A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF"));

// Counts "didAutoEnqueueTicket" posts of this test's tickets.
class EnqueueObserver
{
public:
    // The callback is optional. It runs after the id was appended, in the middle of the post, so
    // it sees the state at that moment and not the one after the merge.
    explicit EnqueueObserver(std::function<void(const QUuid &)> onPost = {})
    {
        // The lambda holds this, so the registration must end with the object; the destructor sees
        // to that through the token. onPost is copied in, as the constructor's parameter is gone
        // by the time of a post.
        m_token = NotificationCenter::defaultCenter().addObserver(
            AgileTicketService::didAutoEnqueueTicket, [this, onPost](const QVariantMap &userInfo) {
                const QUuid id = userInfo.value(QStringLiteral("object")).toUuid();
                ids.append(id);
                if (onPost)
                    onPost(id);
            });
    }
    // Without this a post in a later test would call the lambda with a dead this.
    ~EnqueueObserver() { NotificationCenter::defaultCenter().removeObserver(m_token); }

    // In order of the posts and with repeats kept, so a ticket announced twice shows as a count of
    // two.
    QList<QUuid> ids;

private:
    NotificationCenter::ObserverToken m_token;
};

// One row of the merge table, added once per route its list can come in
// by, as "<case>, <route>". A list that a local change holds is merged by a
// fetch only, which sends the kept edit first.
class MergeCase
{
public:
    // Meant to be used as a temporary: the << calls fill it, and the rows are added when it is
    // destroyed at the end of the statement.
    explicit MergeCase(QString name) : m_name(std::move(name)) {}
    // A copy would add the same rows again from its own destructor.
    MergeCase(const MergeCase &) = delete;
    // Runs at the semicolon, after the last <<. Seven values must have been given by then, in the
    // order of the columns merge_data() declares before "route". "only a status" becomes three
    // rows, ending in "merge", "poll" and "reopened"; "status whose upload failed" has true at
    // index 2 and becomes two.
    ~MergeCase()
    {
        QStringList routes{QStringLiteral("poll"), QStringLiteral("reopened")};
        if (!m_values.at(2).toBool())
            routes.prepend(QStringLiteral("merge"));
        for (const QString &route : std::as_const(routes)) {
            // QTest checks the type of each value against its column, so every variant is turned
            // back into exactly the type the column was declared with.
            QTest::addRow("%s, %s", qPrintable(m_name), qPrintable(route))
                << m_values.at(0).toString() << m_values.at(1).toBool() << m_values.at(2).toBool()
                << m_values.at(3).toString() << m_values.at(4).toStringList() << m_values.at(5).toInt()
                << m_values.at(6).toInt() << route;
        }
    }
    // Chosen for string literals ahead of the template, so that they are stored as QString, which
    // toString() in the destructor gives back.
    MergeCase &operator<<(const char *text) { return *this << QString::fromUtf8(text); }
    // Keeps the argument's own type in the variant. As << groups from the left, an ending such as
    // "<< 0 << 1" adds two columns, notifications 0 and diffRows 1, and shifts nothing.
    template<class T> MergeCase &operator<<(const T &value)
    {
        m_values.append(QVariant::fromValue(value));
        return *this;
    }

private:
    QString m_name;
    QVariantList m_values;   // the columns before the route, in order
};

} // namespace

// The tests share the fixture and the three maps, which init() fills anew for each of them, so no
// test may count on what another one left. A, B and C stand for Alpha, Bravo and Charlie
// throughout.
class tst_TicketMerge : public QObject
{
    Q_OBJECT

    TicketFixture f;
    // The pointers turn null when their ticket is destroyed, which is how byName() notices that it
    // has to look the ticket up again.
    QMap<QString, QPointer<AgileTicket>> m_local;   // A, B, C
    QMap<QString, QUuid> m_ids;                     // their ids, which outlive a reopen
    // Compared by the "updatedAt" check, to show that a merge leaves the time of the last change
    // alone.
    QMap<QString, QDateTime> m_before;   // updatedAt of A, B, C after init

    // Each call makes a new service, but all of them work on the fixture's one ledger; tests with
    // two services depend on that sharing.
    std::unique_ptr<AgileTicketService> service() { return std::make_unique<AgileTicketService>(f.ledger()); }

    // Tries the remembered pointer first, then searches the project by id. Returns null when the
    // project has no such ticket, which the "exists=no" cases and the store slots rely on.
    AgileTicket *byName(const QString &name)
    {
        if (m_local.value(name))
            return m_local.value(name);
        // "NEW" has no entry in m_ids and so becomes newTicketId; A, B and C get their ids from
        // init().
        const QUuid id = m_ids.value(name, newTicketId);
        for (AgileTicket *ticket : f.project->tickets()) {
            if (ticket->id() == id)
                return ticket;
        }
        return nullptr;
    }

    // The server list with {A}, {B}, {C} and {NEW} put in as ids.
    nlohmann::json serverList(QString text) const
    {
        // Only the exact text of a letter in braces is replaced, so the braces of the JSON objects
        // themselves, which are followed by a quote, stay as they are.
        for (auto it = m_ids.cbegin(); it != m_ids.cend(); ++it)
            text.replace("{" + it.key() + "}", uuidText(it.value()));
        text.replace(QLatin1String("{NEW}"), uuidText(newTicketId));
        text.replace(QLatin1String("{DIFF}"), uuidText(diffOfAlpha));
        // Throws on malformed text, so a typing error in a case ends its row instead of passing as
        // an empty list.
        return nlohmann::json::parse(text.toStdString());
    }

    // Counts over all tickets, so a diff that was taken off its ticket but left behind in the
    // store still shows.
    int storedDiffs() { return f.context().fetch<GitDiff>().size(); }

private slots:
    void initTestCase() { f.start(); }
    void init();
    void cleanup() { f.finish(); }

    void merge_data();
    void merge();
    void observerSeesTheQueuedTicketBeforeItsUpload();
    void remergingTheSameListWritesNothing();
    void diffRecordsAreReusedByTheirId();
    void aStoredDiffIsFoundAmongHundredsOfNewOnes();
    void doubledNewIdMakesOneTicket();
    void diffsWithoutIdGetDistinctRandomIds();
    void aListOlderThanALocalChangeLeavesIt_data();
    void aListOlderThanALocalChangeLeavesIt();
    void aLocalChangeHoldsMergesOfItsOwnStoreOnly_data();
    void aLocalChangeHoldsMergesOfItsOwnStoreOnly();
    void twoServicesPollingAtOnceMakeEachTicketOnce();
    void aLocalChangeWhileTheTicketsAreWrittenStays();
    void aServiceGoneWhileItsTicketsAreWrittenSendsNothing();
    void aFailedWriteIsNamedAndNothingOfItStays();
    void aTicketNotSavedYetTakesTheListWhereItIs();
};

// Sets the state the expected values are built on: three tickets in one project and a single diff,
// Alpha's. Alpha is in Backlog, Bravo deleted and Charlie in the Work Queue.
void tst_TicketMerge::init()
{
    f.reset();
    m_local.clear();
    AgileTicket *alpha = f.addTicket(QStringLiteral("Alpha"), f.project);
    // Gives Alpha a message to lose, so that a list without errorMessage can be told from one with
    // an empty errorMessage.
    alpha->setErrorMessage(QStringLiteral("old error"));
    // The only diff before a test runs; the 1 in most diffRows columns is this record.
    alpha->setGitDiff({new GitDiff(diffOfAlpha, QStringLiteral("App.swift"), QStringLiteral("Modified"), QStringLiteral("+a"))});
    m_local.insert(QStringLiteral("A"), alpha);
    m_local.insert(QStringLiteral("B"), f.addTicket(QStringLiteral("Bravo"), f.project, TicketStatus::deleted));
    m_local.insert(QStringLiteral("C"), f.addTicket(QStringLiteral("Charlie"), f.project, TicketStatus::workQueue));
    // Saved before the times are read, so m_before has them as they stand after the save and a
    // later difference comes from the test.
    f.saveNow();
    m_before.clear();
    m_ids.clear();
    for (auto it = m_local.cbegin(); it != m_local.cend(); ++it) {
        m_before.insert(it.key(), it.value()->updatedAt());
        m_ids.insert(it.key(), it.value()->id());
    }
}

// Each MergeCase statement gives its values in the order of the columns, without the route. A
// diffRows of 1 means that Alpha's diff is still there and no other was added.
void tst_TicketMerge::merge_data()
{
    QTest::addColumn<QString>("entries");
    QTest::addColumn<bool>("autoEnqueue");
    QTest::addColumn<bool>("failedUploadFirst");   // C moved to Completed locally, its PUT failing
    QTest::addColumn<QString>("ticket");           // A, B, C or NEW
    QTest::addColumn<QStringList>("expected");     // field=value; "exists=no"
    QTest::addColumn<int>("notifications");
    QTest::addColumn<int>("diffRows");             // GitDiff rows in the store afterwards
    // How the list comes in: "merge" (mergeTickets), "poll" (fetchTickets),
    // "reopened" (fetchTickets after the store was opened anew, its tickets
    // not read yet, as after a restart).
    QTest::addColumn<QString>("route");

    // A complete entry for an unknown ticket. %1 takes the status; %2 takes further fields, which
    // must bring their own leading comma, or nothing. {NEW} stays in the text until serverList()
    // replaces it.
    const QString full = R"({"id":"{NEW}","title":"Server","summary":"S","mainFile":"file:///p/Server.swift",)"
                         R"("status":"%1","creator":"7C9E6679-7425-40DE-944B-E07FC1F90AE7",)"
                         R"("assignee":"16FD2706-8BAF-433B-82EB-8C7FADA847DA"%2})";
    // Passing both values in one arg() call fills the two places in a single pass, so a percent
    // sign inside the extra fields would not be taken for a place.
    const auto newEntry = [&](const QString &status, const QString &extra = {}) {
        return "[" + full.arg(status, extra) + "]";
    };
    // Builds the complete entry, then removes one key by way of the parsed JSON, which leaves no
    // stray comma. {NEW} survives the round trip, as it is only text within a string.
    const auto without = [&](const QString &key) {
        nlohmann::json entry = nlohmann::json::parse(full.arg(QStringLiteral("Backlog"), QString()).toStdString());
        entry.erase(key.toStdString());
        return QString::fromStdString(nlohmann::json::array({entry}).dump());
    };

    // An entry may be partial for a known ticket: fields it does not name keep their values, and
    // so does updatedAt.
    MergeCase("only a status") << R"([{"id":"{A}","status":"Completed"}])" << true << false << "A"
                                   << QStringList{"status=Completed", "title=Alpha", "errorMessage=old error", "diffs=1",
                                                  "updatedAt=kept"}
                                   << 0 << 1;
    // Charlie is Completed locally by the time the list arrives, and the list's Work Queue is
    // expected to win.
    MergeCase("status whose upload failed") << R"([{"id":"{C}","status":"Work Queue"}])" << true << true << "C"
                                                << QStringList{"status=Work Queue"} << 0 << 1;
    // Auto-enqueue is on, yet the ticket ends in Backlog with nothing announced: only tickets new
    // to the store are queued, not known ones that come back to Backlog.
    MergeCase("Deleted revived by Backlog") << R"([{"id":"{B}","status":"Backlog"}])" << true << false << "B"
                                                << QStringList{"status=Backlog", "updatedAt=kept"} << 0 << 1;
    // A new ticket needs all six of these fields; leaving out any one must drop the entry. Six
    // keys on three routes make 18 rows.
    for (const char *key : {"title", "summary", "mainFile", "status", "creator", "assignee"}) {
        MergeCase(QStringLiteral("new without ") + QLatin1String(key)) << without(QString::fromLatin1(key)) << true << false << "NEW"
                                             << QStringList{"exists=no"} << 0 << 1;
    }
    // Every needed field is there, but the space makes the main file's URL unreadable, which
    // counts as missing for a new ticket.
    MergeCase("new with an unreadable main file")
        << R"([{"id":"{NEW}","title":"T","summary":"S","mainFile":"file:///p/a b.swift","status":"Backlog",)"
           R"("creator":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","assignee":"16FD2706-8BAF-433B-82EB-8C7FADA847DA"}])"
        << true << false << "NEW" << QStringList{"exists=no"} << 0 << 1;
    // No ticket may be made under another id either; merge() notices one through the project's
    // ticket count, which has to stay at three.
    MergeCase("entry without id") << R"([{"title":"T","summary":"S","mainFile":"file:///p/S.swift","status":"Backlog"}])"
                                      << true << false << "NEW" << QStringList{"exists=no"} << 0 << 1;
    // The one combination that queues: unknown ticket, Backlog and the preference on. It is
    // expected to give one announcement and one upload, and the count of 1 for diffs is Alpha's.
    MergeCase("new Backlog, auto-enqueue on")
        << newEntry(QStringLiteral("Backlog")) << true << false << "NEW"
        << QStringList{"status=Work Queue", "title=Server", "creator=7C9E6679-7425-40DE-944B-E07FC1F90AE7",
                       "assignee=16FD2706-8BAF-433B-82EB-8C7FADA847DA", "mainFile=file:///p/Server.swift", "diffs=0",
                       "errorMessage=<none>", "files=0"}
        << 1 << 1;
    // The same entry as before with the preference off: the ticket is made but stays where the
    // server has it.
    MergeCase("new Backlog, auto-enqueue off") << newEntry(QStringLiteral("Backlog")) << false << false << "NEW"
                                                   << QStringList{"status=Backlog"} << 0 << 1;
    // Auto-enqueue takes up Backlog tickets only, so one that arrives Completed keeps its status.
    MergeCase("new Completed") << newEntry(QStringLiteral("Completed")) << true << false << "NEW"
                                   << QStringList{"status=Completed"} << 0 << 1;
    // Of the three files one is unreadable and one a repeat, which leaves 1. The diff has no id
    // and becomes a record of its own, so the store ends with Alpha's and this one, 2 rows.
    MergeCase("new with files and diffs")
        << newEntry(QStringLiteral("Backlog"),
                    QStringLiteral(R"(,"associatedFiles":["file:///p/A.swift","bad url","file:///p/A.swift"],)"
                                   R"("gitDiff":[{"filename":"S.swift","status":"Added","changes":"+s"}])"))
        << false << false << "NEW" << QStringList{"files=1", "diffs=1"} << 0 << 2;
    // The new ticket takes Alpha's stored record, as a known one would.
    MergeCase("new naming a stored diff")
        << newEntry(QStringLiteral("Backlog"),
                    QStringLiteral(R"(,"gitDiff":[{"id":"{DIFF}","filename":"App.swift","status":"Modified","changes":"+moved"}])"))
        << true << false << "NEW" << QStringList{"status=Work Queue", "diffs=1", "diffChanges=+moved"} << 1 << 1;
    // A missing key means no change, unlike the empty text in the next case.
    MergeCase("errorMessage absent") << R"([{"id":"{A}","title":"Alpha 2"}])" << true << false << "A"
                                         << QStringList{"title=Alpha 2", "errorMessage=old error"} << 0 << 1;
    // An empty text is a value: it replaces "old error".
    MergeCase("errorMessage empty") << R"([{"id":"{A}","errorMessage":""}])" << true << false << "A"
                                        << QStringList{"errorMessage="} << 0 << 1;
    MergeCase("errorMessage empty where none is held") << R"([{"id":"{C}","errorMessage":""}])" << true << false << "C"
                                                      << QStringList{"errorMessage="} << 0 << 1;
    MergeCase("completionSummary") << R"([{"id":"{A}","completionSummary":"done"}])" << true << false << "A"
                                   << QStringList{"completionSummary=done", "title=Alpha"} << 0 << 1;
    // The later entry is what the store holds: the list still ends there.
    MergeCase("an id named twice") << R"([{"id":"{A}","title":"Alpha 2"},{"id":"{A}","title":"Alpha"}])" << true
                                   << false << "A" << QStringList{"title=Alpha"} << 0 << 1;
    // Without the key the held diffs stay; the case with an empty array below is the one that
    // removes them.
    MergeCase("gitDiff absent") << R"([{"id":"{A}","summary":"new"}])" << true << false << "A"
                                    << QStringList{"diffs=1"} << 0 << 1;
    // The id matches the held record, so its text changes in place and the store still has one
    // row.
    MergeCase("a held diff's new text") << R"([{"id":"{A}","gitDiff":[{"id":"{DIFF}","filename":"App.swift","status":"Modified","changes":"+b"}]}])"
        << true << false << "A" << QStringList{"diffs=1", "diffChanges=+b"} << 0 << 1;
    // Name, status and text equal those of the held diff, and only the id is missing. The store
    // must end with one row, not two.
    MergeCase("a held diff sent again without id") << R"([{"id":"{A}","gitDiff":[{"filename":"App.swift","status":"Modified","changes":"+a"}]}])"
        << true << false << "A" << QStringList{"diffs=1", "diffChanges=+a"} << 0 << 1;
    // An empty array clears the ticket's diffs, and the record must leave the store as well: 0
    // rows, not one without a ticket.
    MergeCase("gitDiff empty") << R"([{"id":"{A}","gitDiff":[]}])" << true << false << "A" << QStringList{"diffs=0"}
                                   << 0 << 0;
    // For a known ticket an unreadable URL is passed over and the old file stays, where for a new
    // ticket it drops the whole entry.
    MergeCase("unreadable main file kept") << R"([{"id":"{A}","mainFile":"file:///a b"}])" << true << false << "A"
                                               << QStringList{"mainFile=file:///projects/Board/App.swift"} << 0 << 1;
    // The creator is taken from the list when a ticket is made and left alone afterwards, so Alpha
    // keeps "Ada".
    MergeCase("creator never applied to a known ticket")
        << R"([{"id":"{A}","creator":"16FD2706-8BAF-433B-82EB-8C7FADA847DA"}])" << true << false << "A"
        << QStringList{"creator=Ada"} << 0 << 1;
    // Tickets missing from the list are not removed. For this case merge() also requires that no
    // save took place.
    MergeCase("empty list") << "[]" << true << false << "A" << QStringList{"status=Backlog", "updatedAt=kept"} << 0 << 1;
}

// Runs one row: sets the preference, brings about the failed upload or the reopened store if the
// row asks for it, seeds the server, merges by the row's route, then checks the counts and the
// expected fields.
void tst_TicketMerge::merge()
{
    QFETCH(QString, entries);
    QFETCH(bool, autoEnqueue);
    QFETCH(bool, failedUploadFirst);
    QFETCH(QString, ticket);
    QFETCH(QStringList, expected);
    QFETCH(int, notifications);
    QFETCH(int, diffRows);
    QFETCH(QString, route);
    // Set on every row, in both directions, so a row does not inherit the choice of the one before
    // it.
    UserDefaults::standard().setValue(AgileTicketService::autoEnqueueKey, autoEnqueue);
    auto tickets = service();

    if (failedUploadFirst) {
        // The upload of the local change gets a 500, so the server never takes Completed while
        // Charlie keeps it locally.
        f.server().enqueueReply(QStringLiteral("PUT"), ticketRoute, BackendReply::json(500, "{}"));
        AgileTicketService::Update update;
        update.status = TicketStatus::completed;
        test::waitFor(tickets->applyUpdate(m_local.value(QStringLiteral("C")), update));
        // Makes sure the failed upload did not roll back the local status; otherwise Charlie would
        // already be in the Work Queue and the row would prove nothing.
        QCOMPARE(m_local.value(QStringLiteral("C"))->status(), TicketStatus::completed);
    }
    if (route == QLatin1String("reopened")) {
        // The service goes before the store it works on is opened anew, and the next one is made
        // from the ledger the fixture has after that.
        tickets.reset();
        f.reopen();
        tickets = service();
    }
    // Also needed on the "merge" route, which does not read the list from the server: the table
    // has to hold the ticket whose stored status is checked at the end.
    f.table()->seed(f.projectKey(), serverList(entries));
    // Drops the PUT of the failed upload, which would otherwise be counted with the merge's own
    // uploads below.
    f.server().clearRequests();
    int saves = 0;
    connect(&f.context(), &ModelContext::didSave, this, [&saves] { ++saves; });
    // Taken from m_ids, always three, and not from the project, as asking it would read the
    // tickets that the "reopened" route wants unread when the list comes in.
    const int ticketsBefore = int(m_ids.size());

    EnqueueObserver observer;
    // The direct merge is finished when the call returns; the other two routes wait for the whole
    // fetch. The checks below are the same for all.
    if (route == QLatin1String("merge"))
        tickets->mergeTickets(decodeJson<QList<TicketDTO>>(serverList(entries)), f.project);
    else
        test::waitFor(tickets->fetchTickets(f.project->projectId()));

    QCOMPARE(observer.ids.size(), notifications);
    // Uploads may still be on their way when the merge is done, so their number is waited for.
    // Each announced ticket makes one PUT.
    QTRY_COMPARE(f.server().requests(QStringLiteral("PUT"), ticketRoute).size(), notifications);
    QCOMPARE(storedDiffs(), diffRows);
    // Whatever the merge changed must have been saved by it, not left for a later save.
    QVERIFY(!f.context().hasChanges());
    if (entries == QLatin1String("[]"))
        QCOMPARE(saves, 0);

    // Looked up after the merge, since on the "reopened" route the ticket is another object than
    // the one init() made.
    AgileTicket *subject = byName(ticket);
    // Four tickets when a NEW one was made, otherwise still three; this also catches an entry that
    // made a ticket under an unexpected id.
    QCOMPARE(f.project->tickets().size(), ticketsBefore + (ticket == QLatin1String("NEW") && subject ? 1 : 0));
    for (const QString &check : expected) {
        // Split at the first "=" only: "errorMessage=" gives an empty value, and "status=Work
        // Queue" keeps its space.
        const QString field = check.section(QLatin1Char('='), 0, 0);
        const QString value = check.section(QLatin1Char('='), 1);
        // Handled before the null check, as this is the one field that may be asked of a ticket
        // that is not there.
        if (field == QLatin1String("exists")) {
            QCOMPARE(subject != nullptr, value != QLatin1String("no"));
            continue;
        }
        QVERIFY2(subject, qPrintable(ticket));
        if (field == QLatin1String("status"))
            QCOMPARE(rawValue(subject->status()), value);
        else if (field == QLatin1String("title"))
            QCOMPARE(subject->title(), value);
        else if (field == QLatin1String("creator"))
            QCOMPARE(subject->creator(), value);
        else if (field == QLatin1String("assignee"))
            QCOMPARE(subject->assignee(), value);
        else if (field == QLatin1String("mainFile"))
            QCOMPARE(urlString(subject->mainFile()), value);
        else if (field == QLatin1String("errorMessage"))
            QCOMPARE(subject->errorMessage().value_or(QStringLiteral("<none>")), value);
        else if (field == QLatin1String("completionSummary"))
            QCOMPARE(subject->completionSummary().value_or(QStringLiteral("<none>")), value);
        else if (field == QLatin1String("diffs"))
            QCOMPARE(subject->gitDiff().size(), value.toInt());
        else if (field == QLatin1String("diffChanges"))
            QCOMPARE(subject->gitDiff().value(0) ? subject->gitDiff().first()->changes() : QString(), value);
        else if (field == QLatin1String("files"))
            QCOMPARE(subject->associatedFilesArray().size(), value.toInt());
        else if (field == QLatin1String("updatedAt"))
            QCOMPARE(subject->updatedAt(), m_before.value(ticket));
        else
            QFAIL(qPrintable("unknown check " + check));
    }
    if (notifications) {
        QCOMPARE(observer.ids.first(), newTicketId);
        // Reads the server's table afresh on each try, as the status changes there only when the
        // PUT is handled. The seeded entry said Backlog, so Work Queue proves that the upload
        // arrived.
        const auto storedStatus = [&] {
            return f.table()->ticket(f.projectKey(), uuidText(newTicketId))->at("status").get<std::string>();
        };
        QTRY_COMPARE(storedStatus(), std::string("Work Queue"));
    }
    // Tickets the list does not name stay as they were.
    if (!entries.contains(QLatin1String("{C}")) && !failedUploadFirst)
        QCOMPARE(byName(QStringLiteral("C"))->status(), TicketStatus::workQueue);
}

// The observer runs inside the merge: the ticket is already in the context,
// attached and queued, and its upload comes after the save (the ticket
// writer's, which the context takes in as a change of the store).
void tst_TicketMerge::observerSeesTheQueuedTicketBeforeItsUpload()
{
    f.table()->seed(f.projectKey(), nlohmann::json::array({serverTicket(newTicketId, "Queued", "Backlog")}));
    // A failing check inside the callback returns from the callback only. The flag is set as its
    // last step, so the test can see below whether it got through.
    bool checked = false;
    EnqueueObserver observer([&](const QUuid &id) {
        AgileTicket *seen = nullptr;
        for (AgileTicket *candidate : f.project->tickets()) {
            if (candidate->id() == id)
                seen = candidate;
        }
        QVERIFY(seen);
        // Attached to context and project already, so a listener may use the ticket at once.
        QCOMPARE(seen->modelContext(), &f.context());
        QCOMPARE(seen->parent(), f.project.data());
        QCOMPARE(seen->status(), TicketStatus::workQueue);
        QVERIFY(f.server().requests(QStringLiteral("PUT"), ticketRoute).isEmpty());
        checked = true;
    });
    // Minus one stands for "no signal came". The expected 0 shows both that the store reported the
    // save and that no PUT was out at that time.
    int savedBeforeUpload = -1;
    connect(&f.context(), &ModelContext::storeDidChange, this,
            [&] { savedBeforeUpload = f.server().requests(QStringLiteral("PUT"), ticketRoute).size(); });
    test::waitFor(service()->fetchTickets(f.project->projectId()));
    QVERIFY(checked);
    QCOMPARE(savedBeforeUpload, 0);
    QTRY_COMPARE(f.server().requests(QStringLiteral("PUT"), ticketRoute).size(), 1);
    const nlohmann::json sent = f.sentBodies(QStringLiteral("PUT"), ticketRoute).first();
    QCOMPARE(sent.at("status").get<std::string>(), std::string("Work Queue"));
    // The upload of a queued ticket leaves its diffs out, so the server's own are not sent back to
    // it.
    QVERIFY(!sent.contains("gitDiff"));
}

// The first fetch may write, the second must not: no save, no pending change, and the same diff
// objects in the same order.
void tst_TicketMerge::remergingTheSameListWritesNothing()
{
    UserDefaults::standard().setValue(AgileTicketService::autoEnqueueKey, false);
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < 3; ++i) {
        nlohmann::json entry = serverTicket(QUuid::createUuid(), QStringLiteral("Server %1").arg(i), "Completed");
        // Deliberately not in alphabetical order, so a merge that minds the order of files in only
        // one of list and store would see a change here.
        entry["associatedFiles"] = {"file:///p/B.swift", "file:///p/A.swift"};
        // One diff with an id and one without. The second has nothing but its contents to be
        // recognised by when the list comes again.
        entry["gitDiff"] = {{{"id", uuidText(QUuid::createUuid()).toStdString()},
                             {"filename", "A.swift"}, {"status", "Modified"}, {"changes", "+a"}},
                            {{"filename", "B.swift"}, {"status", "Added"}, {"changes", "+b"}}};
        list.push_back(entry);
    }
    // Known tickets too, with every field.
    list.push_back({{"id", uuidText(m_local.value(QStringLiteral("A"))->id()).toStdString()},
                    {"title", "Alpha"}, {"errorMessage", "old error"}, {"completionSummary", "sum"},
                    {"associatedFiles", {"file:///p/A.swift"}},
                    {"gitDiff", {{{"id", uuidText(diffOfAlpha).toStdString()}, {"filename", "App.swift"},
                                  {"status", "Modified"}, {"changes", "+a"}}}}});
    f.table()->seed(f.projectKey(), list);
    const auto tickets = service();
    test::waitFor(tickets->fetchTickets(f.project->projectId()));
    // Three from init() and three new ones. The diffs add up to 7: two for each new ticket and
    // Alpha's one.
    QCOMPARE(f.project->tickets().size(), 6);
    QCOMPARE(storedDiffs(), 7);
    // Keeps the pointers themselves, so the comparison below fails on replaced objects even if
    // their contents are equal.
    QList<GitDiff *> diffsBefore;
    for (AgileTicket *ticket : f.project->tickets())
        diffsBefore += ticket->gitDiff();

    QList<StoreChanges> saves;
    // Connected after the first fetch, whose saves are expected and must not be counted.
    connect(&f.context(), &ModelContext::didSave, this, [&saves](const StoreChanges &changes) { saves.append(changes); });
    test::waitFor(tickets->fetchTickets(f.project->projectId()));
    QVERIFY(saves.isEmpty());
    QVERIFY(!f.context().hasChanges());
    QList<GitDiff *> diffsAfter;
    for (AgileTicket *ticket : f.project->tickets())
        diffsAfter += ticket->gitDiff();
    QCOMPARE(diffsAfter, diffsBefore);
    QCOMPARE(storedDiffs(), 7);
}

// A diff id the store holds keeps its one object, also when the server moves
// it to another ticket or changes its text; a replaced list's other diffs go.
void tst_TicketMerge::diffRecordsAreReusedByTheirId()
{
    AgileTicket *alpha = m_local.value(QStringLiteral("A"));
    AgileTicket *charlie = m_local.value(QStringLiteral("C"));
    // Remembered before the fetch, so that the checks can ask for this very object and not for an
    // equal one.
    GitDiff *original = alpha->gitDiff().first();
    // Alpha's entry comes first and no longer names the diff; Charlie's, after it, does. The
    // record must therefore not be deleted when Alpha lets go of it.
    f.table()->seed(f.projectKey(), serverList(QStringLiteral(
        R"([{"id":"{A}","gitDiff":[{"filename":"Other.swift","status":"Added","changes":"+o"}]},)"
        R"({"id":"{C}","gitDiff":[{"id":"{DIFF}","filename":"App.swift","status":"Modified","changes":"+changed"}]}])")));
    QList<StoreChanges> saves;
    connect(&f.context(), &ModelContext::didSave, this, [&saves](const StoreChanges &changes) { saves.append(changes); });
    test::waitFor(service()->fetchTickets(f.project->projectId()));

    QCOMPARE(charlie->gitDiff(), QList<GitDiff *>{original});
    QCOMPARE(original->ticket(), charlie);
    QCOMPARE(original->changes(), QStringLiteral("+changed"));
    QCOMPARE(alpha->gitDiff().size(), 1);
    QCOMPARE(alpha->gitDiff().first()->filename(), QStringLiteral("Other.swift"));
    QCOMPARE(storedDiffs(), 2);
    // Both tickets change in one save, which inserts only the diff of Other.swift and deletes
    // none: the moved record counts as neither inserted nor deleted. Original and Other.swift make
    // the two rows.
    QCOMPARE(saves.size(), 1);
    QCOMPARE(saves.first().inserted.value(QStringLiteral("GitDiff")).size(), 1);
    QVERIFY(saves.first().deleted.value(QStringLiteral("GitDiff")).isEmpty());
}

// The store is asked for a long list's diff ids a few hundred at a time: the
// one it holds, last of the list, must still keep its object.
void tst_TicketMerge::aStoredDiffIsFoundAmongHundredsOfNewOnes()
{
    AgileTicket *charlie = m_local.value(QStringLiteral("C"));
    GitDiff *original = m_local.value(QStringLiteral("A"))->gitDiff().first();
    nlohmann::json diffs = nlohmann::json::array();
    // 450 unknown ids come before the stored one, enough to spread the lookup over more than one
    // query and put the stored id in the last.
    for (int i = 0; i < 450; ++i)
        diffs.push_back({{"id", uuidText(QUuid::createUuid()).toStdString()}, {"filename", "F.swift"}, {"status", "Added"}, {"changes", "+"}});
    diffs.push_back({{"id", uuidText(diffOfAlpha).toStdString()}, {"filename", "App.swift"}, {"status", "Modified"}, {"changes", "+a"}});
    f.table()->seed(f.projectKey(), nlohmann::json::array({{{"id", uuidText(charlie->id()).toStdString()}, {"gitDiff", diffs}}}));
    test::waitFor(service()->fetchTickets(f.project->projectId()));

    // The list's order is kept, so the reused record is last. The store has 451 rows and not 452,
    // as the diff moved from Alpha and was not copied.
    QCOMPARE(charlie->gitDiff().size(), 451);
    QCOMPARE(charlie->gitDiff().last(), original);
    QCOMPARE(original->ticket(), charlie);
    QCOMPARE(storedDiffs(), 451);
}

// The second entry is merged into the ticket the first one made. Its title and summary win, but
// its Backlog does not undo the Work Queue status, and the ticket is announced and uploaded once.
// Auto-enqueue has to be on for this, which the test does not set itself.
void tst_TicketMerge::doubledNewIdMakesOneTicket()
{
    nlohmann::json first = serverTicket(newTicketId, "One", "Backlog");
    nlohmann::json second = serverTicket(newTicketId, "Two", "Backlog");
    second["summary"] = "later";
    f.table()->seed(f.projectKey(), nlohmann::json::array({first, second}));
    EnqueueObserver observer;
    test::waitFor(service()->fetchTickets(f.project->projectId()));

    QCOMPARE(observer.ids, QList<QUuid>{newTicketId});
    // Asks the store by id and not the project, so a second row that was not attached to the
    // project would be found too.
    FetchDescriptor byId;
    byId.predicate = Predicate::field(QStringLiteral("id")) == QVariant::fromValue(newTicketId);
    const QList<AgileTicket *> stored = f.context().fetch<AgileTicket>(byId);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first()->title(), QStringLiteral("Two"));
    QCOMPARE(stored.first()->summary(), QStringLiteral("later"));
    QCOMPARE(stored.first()->status(), TicketStatus::workQueue);
    QCOMPARE(f.project->tickets().size(), 4);
    QTRY_COMPARE(f.server().requests(QStringLiteral("PUT"), ticketRoute).size(), 1);
}

// New tickets (written by the ticket writer) and a known one (merged here),
// each with diffs the server sent without id.
void tst_TicketMerge::diffsWithoutIdGetDistinctRandomIds()
{
    nlohmann::json list = nlohmann::json::array();
    // The names differ within one ticket but repeat from ticket to ticket, so equal contents on
    // different tickets must still lead to separate records.
    const auto diffs = [](int count) {
        nlohmann::json made = nlohmann::json::array();
        for (int i = 0; i < count; ++i)
            made.push_back({{"filename", "F" + std::to_string(i) + ".swift"}, {"status", "Added"}, {"changes", "+"}});
        return made;
    };
    for (int t = 0; t < 3; ++t) {
        nlohmann::json entry = serverTicket(QUuid::createUuid(), QStringLiteral("New %1").arg(t), "Completed");
        entry["gitDiff"] = diffs(40);
        list.push_back(entry);
    }
    // Alpha's own diff is not in its new list and goes, so it adds nothing to the total.
    list.push_back({{"id", uuidText(m_ids.value(QStringLiteral("A"))).toStdString()}, {"gitDiff", diffs(40)}});
    f.table()->seed(f.projectKey(), list);
    test::waitFor(service()->fetchTickets(f.project->projectId()));

    QSet<QUuid> ids;
    // Checks that every id in the store has the form of a random UUID; a null or counted-up id
    // would fail here.
    for (const GitDiff *diff : f.context().fetch<GitDiff>()) {
        QCOMPARE(diff->id().version(), QUuid::Random);
        QCOMPARE(diff->id().variant(), QUuid::DCE);
        ids.insert(diff->id());
    }
    // Three new tickets and Alpha with 40 diffs each make 160. Two diffs sharing an id would make
    // the set smaller.
    QCOMPARE(ids.size(), 160);
}

// A list the server answered before it saw a local change must not undo the
// change, whether its upload finished before the list arrived or is still on
// its way; a later fetch brings the server's state again.
void tst_TicketMerge::aListOlderThanALocalChangeLeavesIt_data()
{
    QTest::addColumn<bool>("uploadDoneFirst");
    QTest::newRow("upload done before the list arrives") << true;
    QTest::newRow("upload still on its way") << false;
}

void tst_TicketMerge::aListOlderThanALocalChangeLeavesIt()
{
    QFETCH(bool, uploadDoneFirst);
    AgileTicket *alpha = m_local.value(QStringLiteral("A"));
    const auto tickets = service();
    // Shared with the server's handlers, which keep their copy and so may still use a gate after
    // this function has let go of it.
    auto listGate = std::make_shared<Gate>();
    auto putGate = std::make_shared<Gate>();
    const auto list = [&](const char *status) {
        return QByteArray::fromStdString(nlohmann::json::array({serverTicket(alpha->id(), "Alpha", status)}).dump());
    };
    // Fixed before the local change is made, so the server answers with what it knew at the time
    // of the request, however late the reply goes out.
    const QByteArray stale = list("Backlog");
    f.server().setHandler(QStringLiteral("GET"), ticketListRoute, [listGate, stale](const BackendRequest &) {
        listGate->wait();
        return BackendReply::json(200, stale);
    });
    // Open from the start, the gate lets the PUT through at once; closed, it holds the upload
    // until after the first checks.
    putGate->open = uploadDoneFirst;
    f.server().setHandler(QStringLiteral("PUT"), ticketRoute, [putGate](const BackendRequest &) {
        putGate->wait();
        return BackendReply::json(200, "{}");
    });

    // The fetch must have reached the server before the ticket is changed, which the next check
    // waits for. Otherwise the list would not be older than the change.
    QCoro::Task<> fetch = tickets->fetchTickets(f.project->projectId());
    QTRY_COMPARE(f.server().requests(QStringLiteral("GET"), ticketListRoute).size(), 1);
    AgileTicketService::Update update;
    update.status = TicketStatus::completed;
    QCoro::Task<> upload = tickets->applyUpdate(alpha, update);
    // Either the upload is finished before the list is let go, or it is known to have reached the
    // server and to be waiting there.
    if (uploadDoneFirst)
        test::waitFor(std::move(upload));
    else
        QTRY_COMPARE(f.server().requests(QStringLiteral("PUT"), ticketRoute).size(), 1);
    // Only now does the old list arrive, with Backlog for a ticket that is Completed locally.
    listGate->open = true;
    test::waitFor(std::move(fetch));
    QCOMPARE(alpha->status(), TicketStatus::completed);

    // Opened in both rows, but waited for only where the task was not already moved into a wait
    // above.
    putGate->open = true;
    if (!uploadDoneFirst)
        test::waitFor(std::move(upload));
    // A status that neither the local change nor the old list had, so finding it shows that this
    // later list was applied.
    const QByteArray later = list("Work Queue");
    f.server().setHandler(QStringLiteral("GET"), ticketListRoute,
                          [later](const BackendRequest &) { return BackendReply::json(200, later); });
    test::waitFor(tickets->fetchTickets(f.project->projectId()));
    QCOMPARE(alpha->status(), TicketStatus::workQueue);
}

void tst_TicketMerge::aLocalChangeHoldsMergesOfItsOwnStoreOnly_data()
{
    QTest::addColumn<bool>("unsent"); // the board's edit failed to upload, else it is on its way
    QTest::newRow("a change on its way") << false;
    QTest::newRow("an edit the server did not take") << true;
}

// The board and the chat window each make a service on the store's ledger:
// a change one of them has not sent holds the other's merges too. Another
// store, with a ledger of its own, keeps its own changes and merges its copy
// of the same ticket.
void tst_TicketMerge::aLocalChangeHoldsMergesOfItsOwnStoreOnly()
{
    QFETCH(bool, unsent);
    AgileTicket *alpha = m_local.value(QStringLiteral("A"));
    // Declared before the container, so the store is closed before its directory is removed.
    QTemporaryDir otherDir;
    const std::unique_ptr<ModelContainer> other = makeDoverazModelContainer(otherDir.filePath(QStringLiteral("store.sqlite")));
    auto *otherProject = new Project(f.project->projectId(), QStringLiteral("Board"), f.project->urlString());
    other->mainContext().insert(otherProject);
    // Carries the id of Alpha, so the same list entry fits a ticket in either store.
    auto *otherAlpha = new AgileTicket({.id = alpha->id(),
                                        .title = QStringLiteral("Alpha"),
                                        .summary = QStringLiteral("Alpha summary"),
                                        .creator = QStringLiteral("Ada"),
                                        .assignee = QStringLiteral("Unassigned"),
                                        .status = TicketStatus::backlog,
                                        .mainFile = alpha->mainFile(),
                                        .createdAt = alpha->createdAt(),
                                        .updatedAt = alpha->createdAt()});
    other->mainContext().insert(otherAlpha);
    otherAlpha->setParent(otherProject);
    test::waitFor(other->mainContext().saveWhenStoreIsFree());

    // Both come from the fixture's ledger, while otherWindow below gets one of its own; this is
    // the whole difference the test is about.
    const auto board = service();
    const auto chat = service();
    TicketChangeLedger otherLedger(other->mainContext());
    AgileTicketService otherWindow(otherLedger);
    const QList<TicketDTO> list = decodeJsonText<QList<TicketDTO>>(
        QByteArray::fromStdString(nlohmann::json::array({serverTicket(alpha->id(), "Alpha", "Completed")}).dump()));

    // Declared outside the branch so that the pending change lives through both merges; inside it
    // would end at the closing brace, before they run.
    AgileTicketService::PendingChange change;
    if (unsent) {
        // Both stores took their project's kept edits in already, as a first
        // merge does: from here only a ledger holding the failed edit itself
        // keeps a merge off the ticket.
        chat->ledger()->restoreUnsent(f.project->projectId());
        otherLedger.restoreUnsent(otherProject->projectId());
        f.server().enqueueReply(QStringLiteral("PUT"), ticketRoute, BackendReply::json(503, R"({"error":"busy"})"));
        QVERIFY(updateFails(*board, alpha, f.project->projectId()));
    } else {
        change = board->beginLocalChange(alpha->id());
    }
    // The merging service is not the one that made the change, so Alpha can only be held through
    // the ledger they share.
    chat->mergeTickets(list, f.project);
    otherWindow.mergeTickets(list, otherProject);
    // Both tickets began in Backlog and got the same list with Completed: the held one stays, the
    // other one moves.
    QCOMPARE(alpha->status(), TicketStatus::backlog);
    QCOMPARE(otherAlpha->status(), TicketStatus::completed);
}

// The board's and a chat window's services of one store poll one project at
// the same time: the second list finds the first one's tickets stored, and
// no entry makes a second ticket or diff, with or without a diff id.
void tst_TicketMerge::twoServicesPollingAtOnceMakeEachTicketOnce()
{
    nlohmann::json list = nlohmann::json::array();
    QList<QUuid> ids;
    // The first ticket's diffs: one with an id, one without; the others' without.
    for (int at = 0; at < 3; ++at) {
        ids.append(QUuid::createUuid());
        nlohmann::json entry = serverTicket(ids.last(), "New " + QString::number(at), "Backlog");
        nlohmann::json first = {{"filename", "A.swift"}, {"status", "Modified"}, {"changes", "+a"}};
        // Covers both ways of recognising a diff when the second list arrives: by its id, and
        // without one.
        if (at == 0)
            first["id"] = uuidText(QUuid::createUuid()).toStdString();
        entry["gitDiff"] = nlohmann::json::array({first, {{"filename", "B.swift"}, {"status", "Added"}, {"changes", "+b"}}});
        list.push_back(entry);
    }
    f.table()->seed(f.projectKey(), list);
    const auto board = service();
    const auto chat = service();
    EnqueueObserver observer;

    // Both fetches are started before either is waited for, so that they overlap.
    QCoro::Task<> first = board->fetchTickets(f.project->projectId());
    QCoro::Task<> second = chat->fetchTickets(f.project->projectId());
    test::waitFor(std::move(first));
    test::waitFor(std::move(second));

    QCOMPARE(f.context().fetch<AgileTicket>().size(), 3 + 3);
    // Alpha's one and two for each of the three new tickets make 7; if the second poll made its
    // own again, there would be 13.
    QCOMPARE(storedDiffs(), 1 + 3 * 2);
    QCOMPARE(f.project->tickets().size(), 3 + 3);
    for (const QUuid &id : std::as_const(ids)) {
        AgileTicket *made = f.storedTicket(id);
        QVERIFY(made);
        QCOMPARE(made->gitDiff().size(), 2);
        QCOMPARE(made->status(), TicketStatus::workQueue);
        // Both services see the ticket in their lists, yet only one of them may announce it.
        QCOMPARE(observer.ids.count(id), 1);
    }
    QTRY_COMPARE(f.server().requests(QStringLiteral("PUT"), ticketRoute).size(), 3);
    // The wait above ends as soon as three uploads are in. Another round trip to the server gives
    // a surplus one time to show before the second count.
    witnessRoundTrip(f.server());
    QCOMPARE(f.server().requests(QStringLiteral("PUT"), ticketRoute).size(), 3);
}

// The new ticket reaches the window with the writer's save, before the poll
// has announced it: a change made to it there wins over the Work Queue the
// writer gave it, which is neither set again nor announced.
void tst_TicketMerge::aLocalChangeWhileTheTicketsAreWrittenStays()
{
    f.table()->seed(f.projectKey(), nlohmann::json::array({serverTicket(newTicketId, "Queued", "Backlog")}));
    const auto tickets = service();
    AgileTicketService::PendingChange change;
    // Declared ahead of the connect call, as the slot needs the handle to disconnect itself.
    QMetaObject::Connection arrival;
    arrival = connect(&f.context(), &ModelContext::storeDidChange, this, [&] {
        AgileTicket *arrived = byName(QStringLiteral("NEW"));
        // The store may report a change that has not brought the ticket; the slot then stays
        // connected for the next one.
        if (!arrived)
            return;
        // Done before the ticket is edited, so a further signal cannot make the change a second
        // time.
        disconnect(arrival);
        QCOMPARE(arrived->status(), TicketStatus::workQueue);
        // Begun before the write and held in the outer variable, so the change still counts as
        // pending when the poll goes on with its tickets.
        change = tickets->beginLocalChange(newTicketId);
        AgileTicketService::Update update;
        update.status = TicketStatus::completed;
        tickets->writeUpdate(arrived, update);
    });
    EnqueueObserver observer;
    test::waitFor(tickets->fetchTickets(f.project->projectId()));

    AgileTicket *made = byName(QStringLiteral("NEW"));
    QVERIFY(made);
    QCOMPARE(made->status(), TicketStatus::completed);
    // The writer had already stored Work Queue, but as the status was changed since, the poll
    // neither announces nor uploads the ticket.
    QVERIFY(observer.ids.isEmpty());
    witnessRoundTrip(f.server());
    QVERIFY(f.server().requests(QStringLiteral("PUT"), ticketRoute).isEmpty());
}

// The service goes once its tickets are saved and before its poll takes
// them up: the poll ends, nothing is announced or sent, the tickets stay.
void tst_TicketMerge::aServiceGoneWhileItsTicketsAreWrittenSendsNothing()
{
    f.table()->seed(f.projectKey(), nlohmann::json::array({serverTicket(newTicketId, "Queued", "Backlog")}));
    // Not const like in the other tests, as the slot destroys the service while its own fetch is
    // still running. Further signals find the pointer empty, and resetting it again does nothing.
    auto tickets = service();
    connect(&f.context(), &ModelContext::storeDidChange, this, [&] {
        if (byName(QStringLiteral("NEW")))
            tickets.reset();
    });
    EnqueueObserver observer;
    test::waitFor(tickets->fetchTickets(f.project->projectId()));

    // Makes sure the slot did run; otherwise the test would have checked an ordinary poll.
    QVERIFY(!tickets);
    AgileTicket *made = f.storedTicket(newTicketId);
    QVERIFY(made);
    // The writer stores the Work Queue status together with the ticket, so it is there although no
    // service was left to announce it.
    QCOMPARE(made->status(), TicketStatus::workQueue);
    QVERIFY(observer.ids.isEmpty());
    witnessRoundTrip(f.server());
    QVERIFY(f.server().requests(QStringLiteral("PUT"), ticketRoute).isEmpty());
}

// The writer's save fails (a full disk): the poll says so once and ends;
// nothing of the list is stored, announced or sent.
void tst_TicketMerge::aFailedWriteIsNamedAndNothingOfItStays()
{
    f.table()->seed(f.projectKey(), nlohmann::json::array({serverTicket(newTicketId, "Queued", "Backlog")}));
    // Switched on after init() has saved its tickets, so the first save to fail is the one for the
    // list.
    f.failSaves();
    Console::Capture capture;
    EnqueueObserver observer;
    test::waitFor(service()->fetchTickets(f.project->projectId()));

    // Other lines may be printed as well, so only those with this prefix are counted; if there is
    // not exactly one, the failure shows all that was captured.
    QStringList named;
    for (const QString &line : capture.lines()) {
        if (line.startsWith(QStringLiteral("Failed to save merged tickets: ")))
            named.append(line);
    }
    QVERIFY2(named.size() == 1, qPrintable(capture.lines().join(QLatin1Char('|'))));
    // SQLite's own text for a full disk, so the cause has to reach the message and not just the
    // fact of a failure.
    QVERIFY2(named.first().contains(QStringLiteral("database or disk is full")), qPrintable(named.first()));
    // Looks in the store and in the project, as a ticket could be left in one of them without the
    // other.
    QVERIFY(!f.storedTicket(newTicketId));
    QVERIFY(!byName(QStringLiteral("NEW")));
    QVERIFY(observer.ids.isEmpty());
    witnessRoundTrip(f.server());
    QVERIFY(f.server().requests(QStringLiteral("PUT"), ticketRoute).isEmpty());
}

// The store does not hold a ticket the context has not saved yet: the poll
// merges the list into that ticket, and the store ends with one row of it.
void tst_TicketMerge::aTicketNotSavedYetTakesTheListWhereItIs()
{
    UserDefaults::standard().setValue(AgileTicketService::autoEnqueueKey, false);
    // Otherwise an autosave could store the ticket before the list arrives, and the case under
    // test would not occur.
    f.context().setAutosaveEnabled(false);
    auto *local = new AgileTicket({.id = newTicketId,
                                   .title = QStringLiteral("Local"),
                                   .summary = QStringLiteral("L"),
                                   .status = TicketStatus::backlog,
                                   .mainFile = QUrl::fromLocalFile(QStringLiteral("/projects/Board/App.swift"))});
    f.context().insert(local);
    local->setParent(f.project);
    f.table()->seed(f.projectKey(), nlohmann::json::array({serverTicket(newTicketId, "Server", "Completed")}));
    test::waitFor(service()->fetchTickets(f.project->projectId()));

    int named = 0;
    for (AgileTicket *ticket : f.project->tickets())
        named += ticket->id() == newTicketId ? 1 : 0;
    // A second ticket with the same id in the project would give 2; the checks that follow show
    // that the list went into the local object itself.
    QCOMPARE(named, 1);
    QCOMPARE(local->title(), QStringLiteral("Server"));
    QCOMPARE(local->status(), TicketStatus::completed);
    // Writes whatever is still pending first, so a second row for the ticket would be in the store
    // when it is asked for its rows.
    f.saveNow();
    FetchDescriptor descriptor;
    descriptor.predicate = Predicate::field(QStringLiteral("id")).isIn({QVariant::fromValue(newTicketId)});
    const QList<StoredValues> rows = f.context().fetchValues(AgileTicket::schema(), descriptor, {QStringLiteral("title")});
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().values.value(0).toString(), QStringLiteral("Server"));
}

// The class with Q_OBJECT is declared in this source file and not in a header, so moc's output has
// to be included at the end, after the declaration.
DOVERAZ_TEST_MAIN(tst_TicketMerge)
#include "tst_TicketMerge.moc"
