/*
 * Tests the runs that ask a language model service for summaries of a project's files and store
 * the answers. A local TestBackend plays the service: a run takes the project's records without a
 * summary, posts the text of each usable file, saves the streamed reply and sends a notification.
 * initTestCase sets the service address and the token once, before any request; init gives each
 * test a new store, project, reply handler and observer. Tests prepare records with addFile, run a
 * pass and look at requests, summaries, console lines and notifications. Callbacks may come from
 * other threads, so their results are collected under a mutex.
 */
#include "Doveraz/Index/ProjectFileSummarizer.h"
#include "Doveraz/LLM/CloudLLMService.h"
#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Keychain/CredentialStore.h"
#include "Platform/Keychain/InMemoryCredentialStore.h"
#include "Platform/Notifications/NotificationCenter.h"
#include "Platform/Persistence/ModelContext.h"
#include "support/TestBackend.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"
#include "Platform/Foundation/TaskUtils.h"
#include "support/routes/LlmRoutes.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

using namespace doveraz;
using namespace doveraz::test;

namespace {

// Has to match the sent prompt to the character, including the space before the first line break:
// init cuts off its length to reach the file name, and the first test compares the whole message.
const QString promptHead = QStringLiteral(
    "You are an expert developer. Summarize the following code file in 2-3 concise sentences. \n"
    "Focus on its primary purpose, key components, and architectural role.\n\nFile: ");

// One received notification. The time is in milliseconds on m_clock, so it is the differences
// between entries that count.
struct Posted
{
    QVariantMap userInfo;
    bool fromMainThread = false;
    qint64 at = 0;
};

// What the proxy was asked, shared with the server thread.
struct SummaryLog
{
    QMutex mutex;
    QStringList prompts;
};

// Builds a complete reply in one chunk. An empty text leaves out the content event, so the stream
// ends normally without any words, which the summarizer must tell apart from a failure.
BackendReply summaryStream(const QString &text)
{
    QByteArray body = llmEvent("status", "message", QStringLiteral("Summarizing"));
    if (!text.isEmpty())
        body += llmEvent("content", "delta", text);
    body += sseEvent("[DONE]");
    return BackendReply::stream({{body, std::chrono::milliseconds(0)}});
}

QString promptOf(const RecordedRequest &request)
{
    const Json body = parseJson(request.body);
    return QString::fromStdString(body.at("messages").at(0).at("content").get<std::string>());
}

// Works on the database file beside the open container. Until the reverse rename, fetching or
// saving records of that table fails.
void renameTable(const QString &storePath, const QString &from, const QString &to)
{
    runRawSql(storePath, QStringLiteral("ALTER TABLE \"%1\" RENAME TO \"%2\"").arg(from, to));
}

} // namespace

class tst_ProjectFileSummarizer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void summarizesOnlyFilesThatNeedIt();
    void sendsLeadingCharacters_data();
    void sendsLeadingCharacters();
    void notificationsAreSpaced();
    void serverErrorLeavesSummaryAbsent();
    void emptyReplyIsStoredOnce();
    void upstreamOutcomes_data();
    void upstreamOutcomes();
    void failedSaveIsNotCarriedOver();
    void failedFetchIsReported();
    void destroyingStopsARun();
    void reportsProgressPerFile();
    void unreachableServiceStopsTheRun();
    void linksOutOfTheProjectSendNothing_data();
    void linksOutOfTheProjectSendNothing();

private:
    // A file of the project on disk (no bytes: not on disk) and its record.
    QString addFile(const QString &name, const std::optional<QByteArray> &bytes,
                    const std::optional<QString> &summary = std::nullopt, const QString &projectUrl = {});
    // Returns after the run has ended. Each call uses a new summarizer, so what a second call
    // skips must have been remembered in the store.
    void summarize()
    {
        ProjectFileSummarizer summarizer(*m_container);
        test::waitFor(summarizer.summarizeFiles(m_projectUrl));
    }
    // A new context reads the saved value. The URL has to belong to a stored record, since first()
    // needs a non-empty result.
    std::optional<QString> summaryOf(const QString &url)
    {
        ModelContext context(*m_container);
        FetchDescriptor descriptor;
        descriptor.predicate = Predicate::field(QStringLiteral("urlString")) == url;
        return context.fetch<ProjectFile>(descriptor).first()->summary();
    }
    // Returns a copy made under the lock, because the observer may append from another thread at
    // the same time.
    QList<Posted> posted()
    {
        QMutexLocker lock(&m_postedMutex);
        return m_posted;
    }

    TestBackend m_backend;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ModelContainer> m_container;
    QString m_projectUrl;
    QMutex m_postedMutex;
    QList<Posted> m_posted;
    QElapsedTimer m_clock;
    NotificationCenter::ObserverToken m_observer;
};

void tst_ProjectFileSummarizer::initTestCase()
{
    m_backend.start();
    UserDefaults::standard().setValue(QStringLiteral("backendBaseURL"), m_backend.baseUrl());
    CloudLLMService::resetBaseURLForTesting();
    auto store = std::make_shared<InMemoryCredentialStore>();
    test::waitFor(store->write(QStringLiteral("authToken"), QStringLiteral("session-token")));
    CredentialStore::setShared(store);
    m_clock.start();
}

void tst_ProjectFileSummarizer::init()
{
    // The backend lives through the whole class, so requests and replies of the previous test must
    // go, or counts such as requests.size() would be wrong.
    m_backend.reset();
    m_backend.setHandler(QStringLiteral("POST"), QStringLiteral("/llm/summary"), [](const BackendRequest &request) {
        const QString prompt = promptOf(request);
        // What follows the head starts with the file name, so its first line, such as "App
        // Main.swift", gives the reply "Summary of App Main.swift."
        const QString name = prompt.mid(promptHead.size()).section(u'\n', 0, 0);
        return summaryStream(QStringLiteral("Summary of ") + name + u'.');
    });
    m_dir = std::make_unique<QTemporaryDir>();
    m_container = makeDoverazModelContainer(m_dir->filePath(QStringLiteral("store.sqlite")));
    QDir(m_dir->path()).mkdir(QStringLiteral("Shop"));
    // The trailing slash and full encoding are part of the key: projects are looked up by
    // comparing this exact text.
    m_projectUrl = QUrl::fromLocalFile(m_dir->filePath(QStringLiteral("Shop")) + u'/').toString(QUrl::FullyEncoded);
    {
        ModelContext context(*m_container);
        context.insert(new Project(QUuid::createUuid(), QStringLiteral("Shop"), m_projectUrl));
        context.save();
    }
    m_posted.clear();
    m_observer = NotificationCenter::defaultCenter().addObserver(
        ProjectFileSummarizer::didGenerateFileSummary, [this](const QVariantMap &userInfo) {
            QMutexLocker lock(&m_postedMutex);
            m_posted.append({userInfo, QThread::currentThread() == qApp->thread(), m_clock.elapsed()});
        });
}

void tst_ProjectFileSummarizer::cleanup()
{
    NotificationCenter::defaultCenter().removeObserver(m_observer);
    m_container.reset();
    m_dir.reset();
}

QString tst_ProjectFileSummarizer::addFile(const QString &name, const std::optional<QByteArray> &bytes,
                                           const std::optional<QString> &summary, const QString &projectUrl)
{
    const QString path = QDir(m_dir->filePath(QStringLiteral("Shop"))).filePath(name);
    // No value leaves the path without a file, while an empty array makes a file of zero bytes;
    // the tests need both.
    if (bytes) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(*bytes);
    }
    // The returned URL is the record's key for summaryOf. It is encoded, so the space in "App
    // Main.swift" becomes "%20".
    const QString url = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    ModelContext context(*m_container);
    auto *record = new ProjectFile(QUuid::createUuid(), name, url, summary);
    // "-" leaves the record without an owner, an empty URL means the project made by init, and
    // another URL means a project that is created the first time it is named.
    if (projectUrl != QLatin1String("-")) {
        FetchDescriptor descriptor;
        descriptor.predicate = Predicate::field(QStringLiteral("urlString"))
                               == (projectUrl.isEmpty() ? m_projectUrl : projectUrl);
        auto projects = context.fetch<Project>(descriptor);
        if (projects.isEmpty()) {
            projects.append(new Project(QUuid::createUuid(), QStringLiteral("Other"), projectUrl));
            context.insert(projects.first());
        }
        record->setParent(projects.first());
    }
    context.insert(record);
    context.save();
    return url;
}

void tst_ProjectFileSummarizer::summarizesOnlyFilesThatNeedIt()
{
    const QString app = addFile(QStringLiteral("App Main.swift"), QByteArray("struct App {}\n"));
    const QString done = addFile(QStringLiteral("Done.swift"), QByteArray("let x = 1"), QStringLiteral("Known."));
    const QString empty = addFile(QStringLiteral("Empty.swift"), QByteArray());
    // The length is given because a zero byte in the middle would otherwise end the data after two
    // bytes. The content is not valid UTF-8, so there is no text to send.
    const QString binary = addFile(QStringLiteral("Binary.bin"), QByteArray("\xff\xfe\x00\x81", 4));
    const QString missing = addFile(QStringLiteral("Missing.swift"), std::nullopt);
    // This file and the next are readable and without a summary, but owned by another project or
    // by none, so the run must leave them alone.
    const QString other = addFile(QStringLiteral("Other.swift"), QByteArray("x"), std::nullopt, "file:///other/");
    const QString orphan = addFile(QStringLiteral("Orphan.swift"), QByteArray("x"), std::nullopt, "-");

    Console::Capture console;
    summarize();

    const auto requests = m_backend.requests(QStringLiteral("POST"), QStringLiteral("/llm/summary"));
    // Seven records, one request: the other six have a summary, have no usable text or do not
    // belong to the project.
    QCOMPARE(requests.size(), 1);
    // One user message, no model.
    const Json expectedBody = {{"messages", Json::array({{{"content", (promptHead + "App Main.swift\nContent:\nstruct App {}\n").toStdString()},
                                                          {"role", "user"}}})}};
    QCOMPARE(parseJson(requests.first().body), expectedBody);

    QCOMPARE(console.lines(), QStringList{QStringLiteral("\u2705 Summarized & saved: App Main.swift")});
    QCOMPARE(summaryOf(app), std::optional<QString>(QStringLiteral("Summary of App Main.swift.")));
    QCOMPARE(summaryOf(done), std::optional<QString>(QStringLiteral("Known.")));
    for (const QString &untouched : {empty, binary, missing, other, orphan})
        QVERIFY2(!summaryOf(untouched), qPrintable(untouched));

    const QList<Posted> notes = posted();
    QCOMPARE(notes.size(), 1);
    QCOMPARE(notes.first().userInfo.size(), 2);
    // The type is checked by itself, as toUrl() would also convert a string.
    QCOMPARE(notes.first().userInfo.value(QStringLiteral("url")).metaType(), QMetaType::fromType<QUrl>());
    QCOMPARE(notes.first().userInfo.value(QStringLiteral("url")).toUrl(), QUrl(app));
    QVERIFY(notes.first().userInfo.value(QStringLiteral("url")).toUrl().isLocalFile());
    QCOMPARE(notes.first().userInfo.value(QStringLiteral("summary")).toString(), QStringLiteral("Summary of App Main.swift."));
    // Notifications come from a worker thread; an observer that touches the interface has to
    // switch threads itself.
    QVERIFY(!notes.first().fromMainThread);
}

void tst_ProjectFileSummarizer::sendsLeadingCharacters_data()
{
    // The limit is 10000 characters as a reader sees them, not bytes or UTF-16 units.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("sent");
    const QByteArray line = fixtureBytes(QStringLiteral("data/graphemes.txt"));   // 5 characters, 38 bytes
    // Guards the arithmetic of the rows below: one more byte in the fixture, such as a final line
    // break, would shift the cut.
    QCOMPARE(line.size(), 38);
    QTest::newRow("25000 characters") << QByteArray(25000, 'a') << QByteArray(10000, 'a');
    QTest::newRow("40 characters") << QByteArray(40, 'b') << QByteArray(40, 'b');
    // 2000 lines of 5 characters are exactly 10000, which takes 76000 bytes, so all of them are
    // sent and "TAIL" is dropped.
    QTest::newRow("combining marks and joined emoji, cut after 10000")
        << line.repeated(2000) + "TAIL" << line.repeated(2000);
    // 1999 times 5 plus 4 is 9999, one below the limit, so nothing is cut.
    QTest::newRow("combining marks and joined emoji, below the limit")
        << line.repeated(1999) + "abcd" << line.repeated(1999) + "abcd";
}

void tst_ProjectFileSummarizer::sendsLeadingCharacters()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, sent);
    addFile(QStringLiteral("Long.swift"), text);
    summarize();
    const auto requests = m_backend.requests(QStringLiteral("POST"), QStringLiteral("/llm/summary"));
    QCOMPARE(requests.size(), 1);
    const QString prompt = promptOf(requests.first());
    const QString content = prompt.mid((promptHead + "Long.swift\nContent:\n").size());
    QCOMPARE(content.size(), QString::fromUtf8(sent).size());
    QVERIFY(content == QString::fromUtf8(sent));
}

void tst_ProjectFileSummarizer::notificationsAreSpaced()
{
    for (const char *name : {"A.swift", "B.swift", "C.swift"})
        addFile(QString::fromLatin1(name), QByteArray("code of ") + name);
    summarize();
    const QList<Posted> notes = posted();
    QCOMPARE(notes.size(), 3);
    // Three notifications have two gaps, each at least 500 ms, so the test itself takes a second
    // or more.
    for (int i = 1; i < notes.size(); ++i)
        QVERIFY2(notes.at(i).at - notes.at(i - 1).at >= 500, qPrintable(QString::number(notes.at(i).at - notes.at(i - 1).at)));
}

void tst_ProjectFileSummarizer::serverErrorLeavesSummaryAbsent()
{
    const QString failing = addFile(QStringLiteral("Fails.swift"), QByteArray("a"));
    const QString working = addFile(QStringLiteral("Works.swift"), QByteArray("b"));
    m_backend.setHandler(QStringLiteral("POST"), QStringLiteral("/llm/summary"), [](const BackendRequest &request) {
        // An answer from the server, even an error, concerns one file: the run reports it and goes
        // on to the next. An unreachable server is handled differently and ends the run.
        if (promptOf(request).contains(QStringLiteral("File: Fails.swift")))
            return BackendReply::json(500, R"({"error":"model unavailable"})");
        return summaryStream(QStringLiteral("Fine."));
    });

    Console::Capture console;
    summarize();

    QVERIFY(!summaryOf(failing));
    QCOMPARE(summaryOf(working), std::optional<QString>(QStringLiteral("Fine.")));
    QVERIFY2(console.contains(QStringLiteral("\u26a0\ufe0f Failed to summarize Fails.swift: The server answered 500 "
                                             "Internal Server Error: model unavailable")),
             qPrintable(console.lines().join(u'\n')));
    QVERIFY(console.contains(QStringLiteral("\u2705 Summarized & saved: Works.swift")));
    QCOMPARE(posted().size(), 1);
}

void tst_ProjectFileSummarizer::emptyReplyIsStoredOnce()
{
    const QString url = addFile(QStringLiteral("Quiet.swift"), QByteArray("x"));
    m_backend.setReply(QStringLiteral("POST"), QStringLiteral("/llm/summary"), summaryStream(QString()));
    summarize();
    // A present but empty summary, not an absent one: it means "asked and got nothing", so the
    // second run below sends no further request.
    QCOMPARE(summaryOf(url), std::optional<QString>(QString()));
    QCOMPARE(posted().size(), 1);
    QCOMPARE(posted().first().userInfo.value(QStringLiteral("summary")), QVariant(QString()));

    summarize();
    QCOMPARE(m_backend.requests(QStringLiteral("POST"), QStringLiteral("/llm/summary")).size(), 1);
}

void tst_ProjectFileSummarizer::upstreamOutcomes_data()
{
    QTest::addColumn<QString>("reply");       // what the proxy answers
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("summary");     // when stored
    QTest::addColumn<QString>("consoleLine");
    const QString failed = QStringLiteral("\u26a0\ufe0f Failed to summarize Q.swift: ");
    const QString saved = QStringLiteral("\u2705 Summarized & saved: Q.swift");
    // The error arrives inside a stream that has begun normally and ends with [DONE], so a proper
    // end of the stream is no proof of success.
    QTest::newRow("error event") << "error event" << false << "" << failed + "model timed out";
    QTest::newRow("HTTP 500") << "500" << false << ""
                              << failed + "The server answered 500 Internal Server Error: model unavailable";
    QTest::newRow("really empty reply") << "empty" << true << "" << saved;
    QTest::newRow("text") << "text" << true << "Parses the queue." << saved;
}

// A failure leaves the summary absent, so the next run asks again; a stored
// summary, even an empty one, is never asked for again.
void tst_ProjectFileSummarizer::upstreamOutcomes()
{
    QFETCH(QString, reply);
    QFETCH(bool, stored);
    QFETCH(QString, summary);
    QFETCH(QString, consoleLine);
    const QString url = addFile(QStringLiteral("Q.swift"), QByteArray("queue code"));
    if (reply == QLatin1String("error event")) {
        const QByteArray body = llmEvent("status", "message", QStringLiteral("Summarizing"))
                                + llmEvent("error", "message", QStringLiteral("model timed out")) + sseEvent("[DONE]");
        m_backend.setReply(QStringLiteral("POST"), QStringLiteral("/llm/summary"),
                           BackendReply::stream({{body, std::chrono::milliseconds(0)}}));
    } else if (reply == QLatin1String("500")) {
        m_backend.setReply(QStringLiteral("POST"), QStringLiteral("/llm/summary"),
                           BackendReply::json(500, R"({"error":"model unavailable"})"));
    } else {
        m_backend.setReply(QStringLiteral("POST"), QStringLiteral("/llm/summary"),
                           summaryStream(reply == QLatin1String("text") ? summary : QString()));
    }

    Console::Capture console;
    summarize();
    QCOMPARE(console.lines(), QStringList{consoleLine});
    if (stored)
        QCOMPARE(summaryOf(url), std::optional<QString>(summary));
    else
        QCOMPARE(summaryOf(url), std::optional<QString>());
    QCOMPARE(posted().size(), stored ? 1 : 0);

    summarize();
    // The backend keeps counting over both runs: a stored summary leaves the total at 1, a failure
    // brings it to 2.
    QCOMPARE(m_backend.requests(QStringLiteral("POST"), QStringLiteral("/llm/summary")).size(), stored ? 1 : 2);
}

void tst_ProjectFileSummarizer::failedSaveIsNotCarriedOver()
{
    const QString first = addFile(QStringLiteral("First.swift"), QByteArray("a"));
    const QString second = addFile(QStringLiteral("Second.swift"), QByteArray("b"));
    const QString storePath = m_container->path();
    // The store breaks while the first summary is asked for and heals for the second.
    m_backend.setHandler(QStringLiteral("POST"), QStringLiteral("/llm/summary"), [storePath](const BackendRequest &request) {
        // First.swift has to be asked for first, as its request breaks the table after the run has
        // read its list. Saving "Lost." then fails, and the next request restores the table before
        // "Kept." is saved.
        if (promptOf(request).contains(QStringLiteral("File: First.swift"))) {
            renameTable(storePath, QStringLiteral("ProjectFile"), QStringLiteral("Broken"));
            return summaryStream(QStringLiteral("Lost."));
        }
        renameTable(storePath, QStringLiteral("Broken"), QStringLiteral("ProjectFile"));
        return summaryStream(QStringLiteral("Kept."));
    });

    Console::Capture console;
    summarize();

    QCOMPARE(m_backend.requests(QStringLiteral("POST"), QStringLiteral("/llm/summary")).size(), 2);
    const QStringList lines = console.lines();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.first().startsWith(QStringLiteral("\u26a0\ufe0f Failed to summarize First.swift: ")), qPrintable(lines.first()));
    QCOMPARE(lines.last(), QStringLiteral("\u2705 Summarized & saved: Second.swift"));
    // If the failed change stayed pending in the run's context, the save for Second.swift would
    // store "Lost." as well.
    QVERIFY(!summaryOf(first));
    QCOMPARE(summaryOf(second), std::optional<QString>(QStringLiteral("Kept.")));
    QCOMPARE(posted().size(), 1);
}

void tst_ProjectFileSummarizer::failedFetchIsReported()
{
    addFile(QStringLiteral("A.swift"), QByteArray("a"));
    renameTable(m_container->path(), QStringLiteral("ProjectFile"), QStringLiteral("Broken"));
    Console::Capture console;
    // The run ends normally here: a failed fetch becomes one console line, whereas the indexer
    // passes its failure on as an exception.
    summarize();
    QCOMPARE(console.lines().size(), 1);
    QVERIFY2(console.lines().first().startsWith(QStringLiteral("SwiftData fetch ProjectFiles error: ")),
             qPrintable(console.lines().first()));
    QVERIFY(m_backend.requests(QStringLiteral("POST"), QStringLiteral("/llm/summary")).isEmpty());
}

void tst_ProjectFileSummarizer::destroyingStopsARun()
{
    const QString a = addFile(QStringLiteral("A.swift"), QByteArray("a"));
    addFile(QStringLiteral("B.swift"), QByteArray("b"));
    // A proxy that answers slowly: the summariser goes away mid-request.
    m_backend.setReply(QStringLiteral("POST"), QStringLiteral("/llm/summary"),
                       BackendReply::stream({{sseEvent("[DONE]"), std::chrono::milliseconds(3000)}}));
    Console::Capture console;
    auto ended = std::make_shared<bool>(false);
    {
        ProjectFileSummarizer summarizer(*m_container);
        // The task and the flag are passed as parameters, not captured: parameters live in the
        // coroutine's frame, while captures would go with the temporary lambda at the end of this
        // statement.
        startDetached([](QCoro::Task<> run, std::shared_ptr<bool> done) -> QCoro::Task<> {
            co_await std::move(run);
            *done = true;
        }(summarizer.summarizeFiles(m_projectUrl), ended));
        // Waits until the request has reached the backend, so that the summarizer is destroyed in
        // the middle of it and not before it was sent.
        QTRY_COMPARE(m_backend.requests().size(), 1);
    }
    // The run must still finish after its summarizer is gone; a coroutine left waiting would never
    // set the flag.
    QTRY_VERIFY(*ended);
    QCOMPARE(m_backend.requests().size(), 1);
    QVERIFY(!summaryOf(a));
    // Stopping this way is no failure, so no warning is printed.
    QCOMPARE(console.lines(), QStringList());
    QVERIFY(posted().isEmpty());
}

void tst_ProjectFileSummarizer::reportsProgressPerFile()
{
    addFile(QStringLiteral("A.swift"), QByteArray("struct A {}\n"));
    addFile(QStringLiteral("Empty.swift"), QByteArray());
    addFile(QStringLiteral("Missing.swift"), std::nullopt);
    // Has a summary, so it is not part of the total: the 3 in the reports comes from A, Empty and
    // Missing.
    addFile(QStringLiteral("Done.swift"), QByteArray("let x = 1"), QStringLiteral("Known."));
    QMutex mutex;
    QList<std::pair<int, int>> reports;
    ProjectFileSummarizer summarizer(*m_container);
    // The callback may run on another thread, hence the lock. It uses locals by reference, so they
    // have to outlive the run, which waitFor ensures by returning after its end.
    test::waitFor(summarizer.summarizeFiles(m_projectUrl, [&](int toDo, int done) {
        QMutexLocker lock(&mutex);
        reports.append({toDo, done});
    }));
    // Files that need a summary only; skipped files count as handled.
    QCOMPARE(reports, (QList<std::pair<int, int>>{{3, 0}, {3, 1}, {3, 2}, {3, 3}}));
}

// With the backend gone every file would fail the same way: the run stops at
// the first, says why, and the next run takes up only what is not stored.
void tst_ProjectFileSummarizer::unreachableServiceStopsTheRun()
{
    const QString known = addFile(QStringLiteral("Known.swift"), QByteArray("let k = 1"), QStringLiteral("Kept."));
    const QStringList urls{addFile(QStringLiteral("A.swift"), QByteArray("struct A {}\n")),
                           addFile(QStringLiteral("B.swift"), QByteArray("struct B {}\n")),
                           addFile(QStringLiteral("C.swift"), QByteArray("struct C {}\n"))};
    // The service address was set once in initTestCase, so the restart must use the same port.
    const int port = m_backend.port();
    m_backend.stop();
    // A failing check returns early; the guard then brings back the backend, which later tests
    // need. After a normal end it is already running and the guard does nothing.
    const auto restart = qScopeGuard([&] {
        if (!m_backend.isRunning())
            m_backend.start(port);
    });

    QMutex mutex;
    QList<std::pair<int, int>> reports;
    Console::Capture console;
    {
        ProjectFileSummarizer summarizer(*m_container);
        test::waitFor(summarizer.summarizeFiles(m_projectUrl, [&](int toDo, int done) {
            QMutexLocker lock(&mutex);
            reports.append({toDo, done});
        }));
        const QString reason = QStringLiteral("Could not connect to 127.0.0.1:%1 (connection refused)").arg(port);
        QCOMPARE(summarizer.stopReason(), std::optional<QString>(reason));
        QVERIFY2(console.contains(QStringLiteral("\u26a0\ufe0f Summaries stopped: ") + reason),
                 qPrintable(console.lines().join(u'\n')));
    }
    // The failed file counts as handled, so the last report is one of three; the remaining two are
    // not tried.
    QCOMPARE(reports, (QList<std::pair<int, int>>{{3, 0}, {3, 1}}));
    for (const QString &url : urls)
        QVERIFY(!summaryOf(url));

    m_backend.start(port);
    ProjectFileSummarizer again(*m_container);
    test::waitFor(again.summarizeFiles(m_projectUrl));
    QCOMPARE(again.stopReason(), std::nullopt);
    for (const QString &url : urls)
        QVERIFY(summaryOf(url));
    QCOMPARE(summaryOf(known), std::optional<QString>(QStringLiteral("Kept.")));
    // Three requests for A, B and C: the stopped run reached no server, and Known.swift was not
    // asked for.
    QCOMPARE(m_backend.requests(QStringLiteral("POST"), QStringLiteral("/llm/summary")).size(), 3);
}

void tst_ProjectFileSummarizer::linksOutOfTheProjectSendNothing_data()
{
    QTest::addColumn<bool>("relative");
    QTest::newRow("absolute link") << false;
    QTest::newRow("relative link") << true;
}

void tst_ProjectFileSummarizer::linksOutOfTheProjectSendNothing()
{
    QFETCH(bool, relative);
    QTemporaryDir outside;
    // The record is made without a file, leaving its path free for the link, which then looks like
    // a project file but leads outside.
    const QString link = QUrl(addFile(QStringLiteral("Secret.swift"), std::nullopt)).toLocalFile();
    QVERIFY(linkToOutsideFile(outside.filePath(QStringLiteral("secret.swift")),
                              "let marker = \"MARKER-from-outside-the-project\"\n", link, relative));
    // An ordinary file shows that the run did work, so the one request counted below is its own:
    // the link was skipped, not the whole run.
    addFile(QStringLiteral("App.swift"), QByteArray("struct App {}\n"));

    summarize();

    const auto requests = m_backend.requests(QStringLiteral("POST"), QStringLiteral("/llm/summary"));
    for (const auto &request : requests)
        QVERIFY2(!request.body.contains("MARKER"), request.body.constData());
    QCOMPARE(requests.size(), 1);
}

DOVERAZ_TEST_MAIN(tst_ProjectFileSummarizer)
#include "tst_ProjectFileSummarizer.moc"
