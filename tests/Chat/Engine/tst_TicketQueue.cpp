/*
 * Runs tickets through a real ChatViewModel, with scripted edit replies from a local backend and a
 * temporary git repository as the project. A test queues its replies first, then the ticket, and
 * lets the event loop turn until the engine is idle or has reached the state to disturb. It then
 * compares the bytes on disk, the requests sent, the transcript and the completion, failure or
 * stop that the engine reports. The backend serves the whole run and is reset before each test,
 * while the repository and its GitStore are made anew.
 */
#include "Doveraz/Chat/Engine/ChatViewModel.h"
#include "Doveraz/Chat/Engine/ShellCompiler.h"
#include "Doveraz/Git/GitStore.h"
#include "Doveraz/LLM/CloudLLMService.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Model/GitDiff.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Network/NetworkSession.h"
#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContext.h"
#include "support/FakeGit.h"
#include "support/FakeNotificationServer.h"
#include "support/TempGitRepo.h"
#include "support/TestBackend.h"
#include "support/FinishedReplies.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"
#include "support/routes/LlmRoutes.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>

#include <signal.h>
#include <sys/stat.h>

using namespace doveraz;
using namespace doveraz::test;
using namespace std::chrono_literals;

namespace {

const QString editRoute = QStringLiteral("/llm/edit/stream");
// An upper limit for polling. The waits return as soon as their condition holds, so a passing test
// doesn't spend this time.
constexpr int waitMs = 20000;

// Line ends and bytes that are not UTF-8: a restore must give back bytes, not text.
const QByteArray appOriginal = "import Foundation\r\nlet app = 1\r\n\xff\xfe raw\n";
const QByteArray utilOriginal = "func util() {}\n";
// What the user is told of Util.swift changed after the edit wrote it.
const QString utilLeftChanged = QStringLiteral(
    "Util.swift was left as it is: it changed after the edit wrote it and may still hold the edit that never passed the build.");
const QString notesPlaceholder =
    QStringLiteral("// TODO: Implement Notes.md per the request and context of the request");

// The project's build check: fails while App.swift holds the word BROKEN.
const QString brokenCheck = QStringLiteral(
    "if grep -q BROKEN App.swift; then echo 'App.swift:2: error: BROKEN is not defined'; exit 1; fi");

// A scripted edit reply: the result object as content, cut into events `gap` apart.
BackendReply editReply(const Json &result, std::chrono::milliseconds gap = 0ms)
{
    // The result is sent as JSON text cut in half, wherever the middle falls, even inside a name.
    // The receiver has to join both parts before it can parse them.
    const QString text = QString::fromStdString(result.dump());
    // The plan is sent without delay, whatever the gap, so a test can wait for "Planning." and
    // know that the request is out and no part of the edit has come. With a gap of 400ms the
    // halves follow at about 400 and 800ms and the end at 1200ms.
    QList<BackendChunk> chunks{{llmEvent("reasoning", "delta", "Planning."), 0ms}};
    const qsizetype half = text.size() / 2;
    chunks.append({llmEvent("content", "delta", text.left(half)), gap});
    chunks.append({llmEvent("content", "delta", text.mid(half)), gap});
    chunks.append({llmEvent("complete") + sseEvent("[DONE]"), gap});
    return BackendReply::stream(chunks);
}

// Passes brokenCheck. File names and the summary are keys of one flat object, so "summary" is the
// one key here that is not a file.
Json goodEdit()
{
    return Json{{"App.swift", "import Foundation\nlet app = 2\n"},
                {"Util.swift", "func util() { print(1) }\n"},
                {"Notes.md", "# Notes\n"},
                {"summary", "Fixed the app"}};
}

// Leaves the word BROKEN in App.swift, so brokenCheck exits with 1. Notes.md is changed as well,
// to show that a failed attempt also takes back its new file.
Json brokenEdit()
{
    return Json{{"App.swift", "let app = BROKEN\n"}, {"Notes.md", "half done\n"}, {"summary", "Tried"}};
}

// The files of a sent edit request by file name.
QMap<QString, QString> sentFiles(const RecordedRequest &request)
{
    // The request lists its files flat: address, text, address, text. The result is keyed by the
    // bare file name, so two files of one name in different folders would become one entry. QMap
    // sorts its keys, which is why the tests expect names in alphabetical order.
    const Json body = parseJson(request.body);
    QMap<QString, QString> files;
    const Json &pairs = body.at("files");
    // Stepping by two with i + 1 in the condition keeps the loop inside the list even if the last
    // address had no text after it.
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
        files.insert(QUrl(QString::fromStdString(pairs[i].get<std::string>())).fileName(),
                     QString::fromStdString(pairs[i + 1].get<std::string>()));
    }
    return files;
}

// An absent errorContext gives nullopt and not an empty string, so a first attempt can be told
// from a retry that carried no output.
std::optional<QString> sentErrorContext(const RecordedRequest &request)
{
    const Json body = parseJson(request.body);
    if (!body.contains("errorContext"))
        return std::nullopt;
    return QString::fromStdString(body["errorContext"].get<std::string>());
}

// Replaces the whole content of the file. The folder must exist already, since opening a file
// doesn't create it.
void writeFileAt(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A message that holds no text, such as one with line counts, gives an empty string. texts()
// therefore keeps one entry per message and its indexes match those of the transcript.
QString textOf(const Message &message)
{
    return message.content.textValue() ? *message.content.textValue() : QString();
}

QStringList texts(const QList<Message> &messages)
{
    QStringList result;
    for (const Message &message : messages)
        result.append(textOf(message));
    return result;
}

} // namespace

// Most tests follow one pattern: script the replies, queue a ticket, wait, compare. The fixture
// keeps what the engine reports through its context callbacks, so a test can still read it after
// its engine has been destroyed.
class tst_TicketQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void truncatedFailureMessage_data();
    void truncatedFailureMessage();
    void newFileLandsBesideTheMainFile();

    void successRecordsOneDiffPerChangedFile();
    void compilerErrorsAreRetriedWithTheirOutput();
    void threeFailuresRestoreEveryByteAndFail();
    void filesOutsideTheRootFailWithoutWriting_data();
    void filesOutsideTheRootFailWithoutWriting();
    void returnedFileOutsideTheRootWritesNothing();
    void failedWriteFailsTheTicket();
    void changesMadeDuringTheTicketAreKept();
    void editOfAFileChangedMeanwhileIsNotWritten_data();
    void editOfAFileChangedMeanwhileIsNotWritten();
    void hangingBuildEndsAtTheTimeLimit();
    void unreadableFileFailsBeforeWriting_data();
    void unreadableFileFailsBeforeWriting();
    void editErrorFailsAndRemovesPlaceholders();
    void cancelMidEditRestoresAndStops();
    void stopClosesASilentEditStream_data();
    void stopClosesASilentEditStream();
    void ticketThatLeftTheQueueIsSkippedWithALine();
    void failedTicketQueuedAgainAtItsFailureRuns();
    void mainFileThatIsNotThere_data();
    void mainFileThatIsNotThere();
    void stoppedDuringTheBuild_data();
    void stoppedDuringTheBuild();
    void ticketWaitsForTheChatTurn();
    void queuedTicketsRunOneAfterAnother();
    void completionNotificationReachesTheDesktop();
    void slowGitKeepsTheEventLoopTurning();
    void unstoredDiffsAreFreedByTheNextCompletion();

private:
    // The build command decides how an edit is judged. The default passes unless App.swift
    // contains BROKEN, and an empty one leaves out the build.
    ChatViewModelContext context(const QString &buildCommand = brokenCheck) const;
    AgileTicket *ticket(const QString &title, const QList<QUrl> &associated, const QList<QUrl> &newFiles = {},
                        const QString &mainFile = QStringLiteral("App.swift"));
    AgileTicket *standardTicket();
    // Queues the edit replies and runs the standard ticket to its end.
    AgileTicket *runStandardTicket(ChatViewModel &engine, const QList<BackendReply> &replies,
                                   const QString &buildCommand = brokenCheck);
    void waitUntilIdle(const ChatViewModel &engine) const;
    void verifyOriginalFiles() const;
    // A stop queues its restore on the engine's file thread.
    void waitForOriginalFiles() const;

    // Started once for the run. Replies and recorded requests are dropped by the reset in init(),
    // so request counts begin at zero in each test.
    TestBackend m_backend;
    std::unique_ptr<TempGitRepo> m_repo;
    // Works on the folder owned by m_repo, so it has to be destroyed before the repository. The
    // context hands the engine a bare pointer to it.
    std::unique_ptr<GitStore> m_gitStore;
    // One entry per callback, each with the files of that callback. The size of the outer list
    // counts notifications, not files.
    QList<QList<QUrl>> m_externalUpdates;
    // Text and version as handed to the editor, oldest first. Only updates for m_documentFile are
    // recorded.
    QList<std::pair<QString, QUuid>> m_documentUpdates;
    // The file open in the editor, or none. It must be set before context() is called, because the
    // context takes a copy of it.
    std::optional<QUrl> m_documentFile;
};

void tst_TicketQueue::initTestCase()
{
    // The order matters: the server has an address only once it runs, and the service is reset
    // last, when the new address is already stored.
    m_backend.start();
    UserDefaults::standard().setValue(QStringLiteral("backendBaseURL"), m_backend.baseUrl());
    CloudLLMService::resetBaseURLForTesting();
}

void tst_TicketQueue::init()
{
    m_backend.reset();
    m_repo = std::make_unique<TempGitRepo>();
    m_repo->writeFile(QStringLiteral("App.swift"), appOriginal);
    m_repo->writeFile(QStringLiteral("Util.swift"), utilOriginal);
    // With both files committed, git status is empty at the start. Later edits of them count as
    // changes to tracked files, while Notes.md stays untracked.
    m_repo->commitAll(QStringLiteral("start"));
    m_gitStore = std::make_unique<GitStore>(m_repo->url());
    // The recordings live in the fixture, which is one object for the whole run, so without
    // clearing them a test would see the updates of the one before.
    m_externalUpdates.clear();
    m_documentUpdates.clear();
    m_documentFile.reset();
}

void tst_TicketQueue::cleanup()
{
    // The setting outlives the test that made it. Removing it here and not at the end of that test
    // covers the case where a check fails and returns early.
    UserDefaults::standard().remove(QStringLiteral("buildCommandTimeoutSeconds"));
    // The store goes first because it works on the folder that the repository removes.
    m_gitStore.reset();
    m_repo.reset();
}

ChatViewModelContext tst_TicketQueue::context(const QString &buildCommand) const
{
    ChatViewModelContext context;
    context.selectedModelID = QStringLiteral("gemini-3.1-pro-preview");
    context.projectRootURL = m_repo->url();
    context.gitStore = m_gitStore.get();
    // An empty command must leave the list of compilers empty. A ShellCompiler with an empty
    // command would still be a build step.
    if (!buildCommand.isEmpty())
        context.projectCompilers = {{std::make_shared<ShellCompiler>(buildCommand), m_repo->path()}};
    context.documentFileURL = m_documentFile;
    // context() is const for its callers, but the callbacks have to append to the recordings. They
    // capture the fixture and not an engine, so updates sent after an engine is gone are still
    // recorded.
    auto *self = const_cast<tst_TicketQueue *>(this);
    context.onExternalFilesUpdated = [self](const QList<QUrl> &files) { self->m_externalUpdates.append(files); };
    // As the workspace does: only the document bound to the file takes its text.
    context.updateDocument = [self](const QUrl &file, const QString &text, const QUuid &version) {
        if (file == self->m_documentFile)
            self->m_documentUpdates.append({text, version});
    };
    return context;
}

AgileTicket *tst_TicketQueue::ticket(const QString &title, const QList<QUrl> &associated, const QList<QUrl> &newFiles,
                                     const QString &mainFile)
{
    // The ticket starts in the Work Queue because the engine skips one that has left it by the
    // time its turn comes. Associated files go into a set, so the order in which they are given is
    // lost and no test may rely on it.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return new AgileTicket({.title = title,
                            .summary = QStringLiteral("Make it work"),
                            .creator = QStringLiteral("tester"),
                            .status = TicketStatus::workQueue,
                            .mainFile = QUrl::fromLocalFile(m_repo->filePath(mainFile)),
                            .createdAt = now,
                            .updatedAt = now,
                            .associatedFiles = QSet<QUrl>(associated.cbegin(), associated.cend()),
                            .newFileRequests = newFiles},
                           this);
}

// Main file App.swift; App.swift and Util.swift attached; docs/Notes.md requested.
AgileTicket *tst_TicketQueue::standardTicket()
{
    // The folder of the requested file doesn't exist and doesn't matter: only the name Notes.md is
    // used, and the file lands beside App.swift in the root of the repository.
    return ticket(QStringLiteral("Fix the app"),
                  {QUrl::fromLocalFile(m_repo->filePath("App.swift")), QUrl::fromLocalFile(m_repo->filePath("Util.swift"))},
                  {QUrl::fromLocalFile(QStringLiteral("/elsewhere/docs/Notes.md"))});
}

AgileTicket *tst_TicketQueue::runStandardTicket(ChatViewModel &engine, const QList<BackendReply> &replies,
                                                const QString &buildCommand)
{
    // The replies are queued before the ticket, since its first request takes the first of them. A
    // build that fails calls for another edit, so a caller gives one reply per expected attempt:
    // three where every build fails.
    for (const BackendReply &reply : replies)
        m_backend.enqueueReply(QStringLiteral("POST"), editRoute, reply);
    AgileTicket *work = standardTicket();
    engine.enqueueTicket(work, context(buildCommand));
    waitUntilIdle(engine);
    return work;
}

void tst_TicketQueue::waitUntilIdle(const ChatViewModel &engine) const
{
    // One condition alone would pass too early. Right after enqueueTicket nothing is processing
    // and no ticket is active, but the queue still holds the ticket. The macro lets the event loop
    // turn between its tries, which is what moves the engine forward.
    QTRY_VERIFY_WITH_TIMEOUT(!engine.isProcessingAI() && !engine.hasCurrentAIRequest() && !engine.activeTicketID()
                                 && engine.ticketQueue().isEmpty(),
                             waitMs);
}

// Compares bytes first and then asks git. An empty porcelain status also rules out stray files
// under names the test didn't think of, because untracked files would be listed there.
void tst_TicketQueue::verifyOriginalFiles() const
{
    QCOMPARE(m_repo->readFile(QStringLiteral("App.swift")), appOriginal);
    QCOMPARE(m_repo->readFile(QStringLiteral("Util.swift")), utilOriginal);
    QVERIFY(!QFileInfo::exists(m_repo->filePath(QStringLiteral("Notes.md"))));
    QCOMPARE(m_repo->git({QStringLiteral("status"), QStringLiteral("--porcelain")}), QString());
}

void tst_TicketQueue::waitForOriginalFiles() const
{
    // Waits for the two visible effects of the restore before the full check, which looks once and
    // would fail if it ran while files were still going back.
    QTRY_VERIFY_WITH_TIMEOUT(m_repo->readFile(QStringLiteral("App.swift")) == appOriginal
                                 && !QFileInfo::exists(m_repo->filePath(QStringLiteral("Notes.md"))),
                             waitMs);
    verifyOriginalFiles();
}

// The rows count user-visible characters after trimming. The limit passed by the test is
// failureMessageLimit, which these rows fix at 600.
void tst_TicketQueue::truncatedFailureMessage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QString six = QString(600, QLatin1Char('a'));
    // The input is 605 characters long, with three in front and two behind the text. Trimming
    // comes before counting, so nothing is cut.
    QTest::newRow("600 after trimming stay whole") << "\n  " + six + " \n" << six;
    // The ellipsis comes on top of the limit, so a cut message is 601 characters long.
    QTest::newRow("601 are cut to 600 and an ellipsis") << six + "b" << six + QChar(0x2026);
    // Text that is empty after trimming is replaced by a general message, so a failure is never
    // shown blank.
    QTest::newRow("only white space") << " \n\t " << "Processing failed.";
    QTest::newRow("empty") << "" << "Processing failed.";
    // An accented letter made of two code points is one character.
    const QString accented = QStringLiteral("e\u0301");
    // 600 characters here take 1200 QChars. A limit that counted QChars would cut this text at its
    // 300th character.
    QString many;
    for (int i = 0; i < 600; ++i)
        many += accented;
    QTest::newRow("characters, not code points") << many << many;
    // The result has 1200 QChars and the ellipsis. Letter and accent are dropped together, so no
    // accent is left without its letter.
    QTest::newRow("cut between characters") << many + accented << many + QChar(0x2026);
}

void tst_TicketQueue::truncatedFailureMessage()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(TicketQueue::truncatedFailureMessage(text, TicketQueue::failureMessageLimit), expected);
}

// The name comes from the requested address and the folder from the second argument: /x/docs is
// dropped and Notes.md ends up in /p/app.
void tst_TicketQueue::newFileLandsBesideTheMainFile()
{
    QCOMPARE(TicketQueue::newFileURL(QUrl::fromLocalFile("/x/docs/Notes.md"), QUrl::fromLocalFile("/p/app/Main.kt").adjusted(QUrl::RemoveFilename)),
             QUrl::fromLocalFile("/p/app/Notes.md"));
}

void tst_TicketQueue::successRecordsOneDiffPerChangedFile()
{
    // With the document bound to Util.swift, one of the three written files should reach the
    // editor.
    m_documentFile = QUrl::fromLocalFile(m_repo->filePath(QStringLiteral("Util.swift")));
    m_backend.enqueueReply(QStringLiteral("POST"), editRoute, editReply(goodEdit()));
    ChatViewModel engine;
    AgileTicket *work = standardTicket();
    // Connected before the ticket is queued, so that a second completion signal for the one ticket
    // would be counted too.
    QSignalSpy completed(&engine, &ChatViewModel::completedTicketIDChanged);
    engine.enqueueTicket(work, context());
    // Checked before the event loop turns: the queueing line is added within enqueueTicket, while
    // the ticket starts later.
    QCOMPARE(texts(engine.messages()), QStringList({"Moved 'Fix the app' to Work Queue."}));
    waitUntilIdle(engine);

    // The request: both attachments and the new file's placeholder, no error context.
    const auto requests = m_backend.requests(QStringLiteral("POST"), editRoute);
    QCOMPARE(requests.size(), 1);
    const auto files = sentFiles(requests.first());
    // Notes.md was only requested and never existed, but it is sent with its placeholder as
    // content, so the model gets it like the other files.
    QCOMPARE(files.keys(), QStringList({"App.swift", "Notes.md", "Util.swift"}));
    QCOMPARE(files.value("Notes.md"), notesPlaceholder);
    QCOMPARE(files.value("Util.swift"), QString::fromUtf8(utilOriginal));
    QVERIFY(!sentErrorContext(requests.first()));

    QCOMPARE(m_repo->readFile(QStringLiteral("App.swift")), QByteArray("import Foundation\nlet app = 2\n"));
    QCOMPARE(m_repo->readFile(QStringLiteral("Notes.md")), QByteArray("# Notes\n"));
    // The three written files are reported in one call, not in one call each.
    QCOMPARE(m_externalUpdates.size(), 1);
    QCOMPARE(m_externalUpdates.first().size(), 3);
    QCOMPARE(m_documentUpdates.size(), 1);
    QCOMPARE(m_documentUpdates.first().first, QStringLiteral("func util() { print(1) }\n"));

    // Transcript: the start on the user's side, the reply, then line counts in path order.
    const QList<Message> messages = engine.messages();
    // The five entries are the queueing, the start, the summary and two line counts. Notes.md gets
    // no count because git doesn't track it.
    QCOMPARE(messages.size(), 5);
    QCOMPARE(textOf(messages[1]), QStringLiteral("Now Processing: Fix the app \n\n Make it work"));
    QVERIFY(messages[1].isCurrentUser);
    QCOMPARE(textOf(messages[2]), QStringLiteral("Fixed the app"));
    // The original has three lines and none survives: the first two lose their carriage return and
    // the raw one goes. The edit has two lines, hence 2 added and 3 deleted.
    QCOMPARE(*messages[3].content.gitDiffValue(), (Message::Content::GitDiffSummary{"App.swift", 2, 3}));
    QCOMPARE(*messages[4].content.gitDiffValue(), (Message::Content::GitDiffSummary{"Util.swift", 1, 1}));

    // Completion: one record per tracked file that changed; the new file is untracked.
    QCOMPARE(completed.size(), 1);
    QCOMPARE(engine.completedTicketID(), std::optional<QUuid>(work->id()));
    QCOMPARE(engine.completedTicketSummary(), std::optional<QString>("Fixed the app"));
    const QList<GitDiff *> diffs = engine.completedTicketDiffs();
    QCOMPARE(diffs.size(), 2);
    QCOMPARE(diffs[0]->filename(), QStringLiteral("App.swift"));
    QCOMPARE(diffs[1]->filename(), QStringLiteral("Util.swift"));
    for (GitDiff *diff : diffs) {
        QCOMPARE(diff->status(), QStringLiteral("Modified"));
        QVERIFY(diff->changes().contains("diff --git a/" + diff->filename()));
        // The records arrive without a ticket. Linking them to one is not done by the engine.
        QVERIFY(!diff->ticket());
    }
    QVERIFY(!engine.failedTicketID());
    // The nonce counts failure events, so zero means that no failure was signalled even for a
    // moment.
    QCOMPARE(engine.failureEventNonce(), 0);
    QVERIFY(engine.streamReasoningText().isEmpty());
}

void tst_TicketQueue::compilerErrorsAreRetriedWithTheirOutput()
{
    // Two broken edits and a good one use up the three attempts a ticket has, so this also checks
    // that the last attempt can still succeed.
    ChatViewModel engine;
    AgileTicket *work =
        runStandardTicket(engine, {editReply(brokenEdit()), editReply(brokenEdit()), editReply(goodEdit())});

    const auto requests = m_backend.requests(QStringLiteral("POST"), editRoute);
    QCOMPARE(requests.size(), 3);
    QVERIFY(!sentErrorContext(requests[0]));
    // requests[0] is the first attempt and has no errors to report. Requests 1 and 2 each carry
    // the output of the build before them.
    for (int retry : {1, 2}) {
        const std::optional<QString> errors = sentErrorContext(requests[retry]);
        QVERIFY(errors);
        // The context begins with a line break and a heading that names the compiler and its
        // command. The break is missing when the same output is shown as a failure message,
        // because that is trimmed.
        QVERIFY2(errors->startsWith("\n--- ShellCompiler(buildCommand: \"" + brokenCheck + "\") ---\n"), qPrintable(*errors));
        QVERIFY(errors->contains("App.swift:2: error: BROKEN is not defined"));
        // Each retry starts from the files as they were, the new file from its placeholder.
        const auto files = sentFiles(requests[retry]);
        QCOMPARE(files.value("Util.swift"), QString::fromUtf8(utilOriginal));
        QCOMPARE(files.value("Notes.md"), notesPlaceholder);
        // The previous attempt wrote BROKEN to App.swift. Its absence here shows that the file was
        // put back before it was read for the retry.
        QVERIFY(!files.value("App.swift").contains("BROKEN"));
    }
    // Failed attempts leave no trace in the outcome: the ticket completes and, as checked below,
    // no failure event was sent on the way.
    QCOMPARE(engine.completedTicketID(), std::optional<QUuid>(work->id()));
    QCOMPARE(m_repo->readFile(QStringLiteral("Notes.md")), QByteArray("# Notes\n"));
    QCOMPARE(engine.failureEventNonce(), 0);
}

// The build exits with 3 whatever the files contain, so each of the three attempts fails. Its
// output includes 700 times the letter x, enough to pass the 600 characters a failure message may
// have.
void tst_TicketQueue::threeFailuresRestoreEveryByteAndFail()
{
    ChatViewModel engine;
    // Output longer than a failure message may be.
    AgileTicket *work = runStandardTicket(engine, QList<BackendReply>(3, editReply(brokenEdit())),
                                          QStringLiteral("echo 'error: always'; head -c 700 /dev/zero | tr '\\0' x; exit 3"));

    QCOMPARE(m_backend.requests(QStringLiteral("POST"), editRoute).size(), 3);
    // App.swift has carriage returns and bytes that aren't UTF-8, so a restore that went through
    // text would be caught here.
    verifyOriginalFiles();
    QCOMPARE(engine.failedTicketID(), std::optional<QUuid>(work->id()));
    QCOMPARE(engine.failureEventNonce(), 1);
    const QString message = engine.failedTicketMessage().value_or(QString());
    // Each character in this message is one QChar, so size() can be compared directly: 600 and the
    // ellipsis.
    QCOMPARE(message.size(), TicketQueue::failureMessageLimit + 1);
    QVERIFY2(message.startsWith("--- ShellCompiler(buildCommand: \"echo 'error: always'"), qPrintable(message));
    QVERIFY(message.endsWith(QChar(0x2026)));
    QVERIFY(!engine.completedTicketID());
    // The failure is the board's to show: no transcript entry beyond the start.
    QCOMPARE(engine.messages().size(), 2);
}

void tst_TicketQueue::filesOutsideTheRootFailWithoutWriting_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("attachment above the root") << "dotdot";
    QTest::newRow("attachment through a file link") << "fileLink";
    QTest::newRow("attachment in a linked folder") << "folderLink";
    QTest::newRow("main file in a linked folder") << "mainFile";
    QTest::newRow("new file named ..") << "newDotDot";
    QTest::newRow("new file is a link to nowhere") << "dangling";
}

// Each kind adds one path that leaves the project to a ticket that is otherwise fine. The whole
// ticket must fail before any file is written and before a request is sent, so the good files must
// not be touched either.
void tst_TicketQueue::filesOutsideTheRootFailWithoutWriting()
{
    QFETCH(QString, kind);
    QTemporaryDir outside;
    const QString other = outside.filePath(QStringLiteral("Other.swift"));
    writeFileAt(other, "outside\n");
    // The three links lie inside the project by name but lead out of it. A check that compared
    // only the path text would let them through.
    QVERIFY(QFile::link(other, m_repo->filePath(QStringLiteral("Linked.swift"))));
    QVERIFY(QFile::link(outside.path(), m_repo->filePath(QStringLiteral("linkdir"))));
    QVERIFY(QFile::link(outside.filePath(QStringLiteral("Missing.swift")), m_repo->filePath(QStringLiteral("Dangling.swift"))));

    const QUrl app = QUrl::fromLocalFile(m_repo->filePath(QStringLiteral("App.swift")));
    QList<QUrl> associated{app};
    // A valid new file is requested in each row. If placeholders were written before all paths are
    // checked, Notes.md would be left behind. Only the name of a new file counts, so "/x/.." means
    // the parent of the project and "/x/Dangling.swift" meets the link made above.
    QList<QUrl> newFiles{QUrl::fromLocalFile(QStringLiteral("/x/Notes.md"))};
    QString mainFile = QStringLiteral("App.swift");
    if (kind == "dotdot")
        associated.append(QUrl::fromLocalFile(m_repo->path() + "/../" + QFileInfo(outside.path()).fileName() + "/Other.swift"));
    else if (kind == "fileLink")
        associated.append(QUrl::fromLocalFile(m_repo->filePath(QStringLiteral("Linked.swift"))));
    else if (kind == "folderLink")
        associated.append(QUrl::fromLocalFile(m_repo->filePath(QStringLiteral("linkdir/Other.swift"))));
    else if (kind == "mainFile")
        mainFile = QStringLiteral("linkdir/Other.swift");
    else if (kind == "newDotDot")
        newFiles.append(QUrl::fromLocalFile(QStringLiteral("/x/..")));
    else if (kind == "dangling")
        newFiles.append(QUrl::fromLocalFile(QStringLiteral("/x/Dangling.swift")));

    ChatViewModel engine;
    AgileTicket *work = ticket(QStringLiteral("Escape"), associated, newFiles, mainFile);
    engine.enqueueTicket(work, context());
    waitUntilIdle(engine);

    QCOMPARE(engine.failedTicketID(), std::optional<QUuid>(work->id()));
    const QString message = engine.failedTicketMessage().value_or(QString());
    // Only the end of the message is compared, as the path named at its start differs from row to
    // row and from run to run.
    QVERIFY2(message.endsWith(QStringLiteral("' lies outside the project folder.")), qPrintable(message));
    QVERIFY(m_backend.requests(QStringLiteral("POST"), editRoute).isEmpty());
    QCOMPARE(m_repo->readFile(QStringLiteral("App.swift")), appOriginal);
    QVERIFY(!QFileInfo::exists(m_repo->filePath(QStringLiteral("Notes.md"))));
    // Writing through the dangling link would have created Missing.swift here, so the folder must
    // still hold the one file put there by the test.
    QCOMPARE(QDir(outside.path()).entryList(QDir::Files), QStringList({"Other.swift"}));
    // Reading follows the link, so this checks the content of the file outside and shows that the
    // link is still in place.
    QCOMPARE(m_repo->readFile(QStringLiteral("Linked.swift")), QByteArray("outside\n"));
    QVERIFY(!engine.isProcessingAI());
}

// The ticket's own files are fine here. The way out is a name in the model's reply, which the file
// map resolves to a file outside the project.
void tst_TicketQueue::returnedFileOutsideTheRootWritesNothing()
{
    QTemporaryDir outside;
    const QString other = outside.filePath(QStringLiteral("Other.swift"));
    writeFileAt(other, "outside\n");

    m_backend.enqueueReply(QStringLiteral("POST"), editRoute,
                           editReply(Json{{"App.swift", "let app = 3\n"}, {"Other.swift", "taken over\n"}, {"summary", "x"}}));
    ChatViewModel engine;
    AgileTicket *work = standardTicket();
    ChatViewModelContext withMap = context();
    // The ticket doesn't mention Other.swift, so without this entry the name would not lead to the
    // outside file.
    withMap.fileMap = {{1, QUrl::fromLocalFile(other)}};
    engine.enqueueTicket(work, withMap);
    waitUntilIdle(engine);

    // One request shows that a path outside the root ends the ticket at once. It is not treated
    // like a build error, which would be sent back for another attempt.
    QCOMPARE(m_backend.requests(QStringLiteral("POST"), editRoute).size(), 1);
    QVERIFY(engine.failedTicketMessage().value_or(QString()).endsWith(QStringLiteral("' lies outside the project folder.")));
    // App.swift was a permitted edit in the same reply, but it must not stay either: a reply
    // counts as a whole.
    verifyOriginalFiles();
    QFile check(other);
    QVERIFY(check.open(QIODevice::ReadOnly));
    QCOMPARE(check.readAll(), QByteArray("outside\n"));
    QVERIFY(!engine.completedTicketID());
}

void tst_TicketQueue::failedWriteFailsTheTicket()
{
    // App.swift is written first (names in order), then Inner.swift cannot be:
    // its folder is a file. Neither edit may stay.
    m_backend.enqueueReply(QStringLiteral("POST"), editRoute,
                           editReply(Json{{"App.swift", "let app = 3\n"}, {"Inner.swift", "inner\n"}, {"summary", "x"}}));
    ChatViewModel engine;
    AgileTicket *work = standardTicket();
    ChatViewModelContext withMap = context();
    // The path lies inside the project, so it passes the check for the root and the failure comes
    // from the write itself.
    withMap.fileMap = {{1, QUrl::fromLocalFile(m_repo->filePath(QStringLiteral("App.swift/Inner.swift")))}};
    engine.enqueueTicket(work, withMap);
    waitUntilIdle(engine);

    const QString message = engine.failedTicketMessage().value_or(QString());
    QVERIFY2(message.startsWith(QStringLiteral("The file \u201cInner.swift\u201d couldn\u2019t be saved")), qPrintable(message));
    QCOMPARE(engine.failedTicketID(), std::optional<QUuid>(work->id()));
    verifyOriginalFiles();
    QVERIFY(!engine.completedTicketID());
    // The summary of the reply is not shown, because the edit it describes was never kept.
    QCOMPARE(engine.messages().size(), 2);
}

void tst_TicketQueue::changesMadeDuringTheTicketAreKept()
{
    // The first build pass rewrites Util.swift, as a user (or a generator) might
    // meanwhile; every pass fails. That change is what the file goes back to.
    QTemporaryDir scratch;
    // The marker lies outside the repository. There it is not touched by a restore and doesn't
    // appear among the project's files, so it reliably tells the first build from later ones.
    const QString marker = scratch.filePath(QStringLiteral("ran"));
    // The first pass finds no marker, creates it and overwrites Util.swift. Later passes only
    // fail.
    const QString check = QStringLiteral("if [ ! -e '%1' ]; then touch '%1'; printf '// mine\\n' > Util.swift; fi; exit 1").arg(marker);
    QList<BackendReply> replies;
    // Each attempt writes a different body, "{ 0 }", "{ 1 }" and "{ 2 }", so content left over
    // from one attempt can't be taken for that of another.
    for (int i = 0; i < 3; ++i)
        replies.append(editReply(Json{{"Util.swift", "func util() { " + std::to_string(i) + " }\n"}}));
    ChatViewModel engine;
    AgileTicket *work = runStandardTicket(engine, replies, check);

    const auto requests = m_backend.requests(QStringLiteral("POST"), editRoute);
    QCOMPARE(requests.size(), 3);
    // The first edit wrote "{ 0 }" and the build replaced it with "// mine". The restore finds
    // bytes the edit didn't write and leaves them, so the second attempt reads "// mine" and that
    // is also what it goes back to.
    QCOMPARE(sentFiles(requests[1]).value("Util.swift"), QStringLiteral("// mine\n"));
    QCOMPARE(engine.failedTicketID(), std::optional<QUuid>(work->id()));
    // Named first in the failure, and in the transcript.
    const QString message = engine.failedTicketMessage().value_or(QString());
    // The note is followed by a blank line and then the build's failure. Standing first, it isn't
    // lost when long build output is cut.
    QVERIFY2(message.startsWith(utilLeftChanged + QStringLiteral("\n\n")), qPrintable(message));
    QVERIFY(texts(engine.messages()).contains(utilLeftChanged));
    QCOMPARE(m_repo->readFile(QStringLiteral("Util.swift")), QByteArray("// mine\n"));
    QCOMPARE(m_repo->readFile(QStringLiteral("App.swift")), appOriginal);
    QVERIFY(!QFileInfo::exists(m_repo->filePath(QStringLiteral("Notes.md"))));
}

void tst_TicketQueue::editOfAFileChangedMeanwhileIsNotWritten_data()
{
    QTest::addColumn<QString>("file");       // written by another program while the model answers
    QTest::addColumn<QByteArray>("change");
    QTest::newRow("an attachment rewritten") << "App.swift" << QByteArray("// changed meanwhile\n");
    // Someone writes into the requested new file after its placeholder is there.
    QTest::newRow("the new file's placeholder rewritten") << "Notes.md" << QByteArray("# their notes\n");
}

// The model answers for the files as the ticket read them: a file someone
// changed meanwhile is not written over, and the ticket fails naming it.
void tst_TicketQueue::editOfAFileChangedMeanwhileIsNotWritten()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, change);
    // The plan first, the files a second later: the change comes in between.
    m_backend.enqueueReply(QStringLiteral("POST"), editRoute, editReply(goodEdit(), 1s));
    ChatViewModel engine;
    AgileTicket *work = standardTicket();
    engine.enqueueTicket(work, context());
    // Once the plan has arrived the files have been read and the placeholder written, and there is
    // about a second until the first part of the edit. The change has to fall into that time.
    QTRY_COMPARE_WITH_TIMEOUT(engine.streamReasoningText(), QStringLiteral("Planning."), waitMs);
    m_repo->writeFile(file, change);
    waitUntilIdle(engine);

    QCOMPARE(engine.failedTicketID(), std::optional<QUuid>(work->id()));
    QVERIFY(!engine.completedTicketID());
    const QString path = QUrl::fromLocalFile(m_repo->filePath(file)).toLocalFile();
    // The message names the full path of the changed file and is the whole failure text: no build
    // has run, so there is no output to add.
    QCOMPARE(engine.failedTicketMessage(),
             std::optional<QString>(QStringLiteral("'%1' was changed on disk while the ticket ran; it was not "
                                                   "written over.").arg(path)));
    // The foreign change survives both the refused write and the clean-up. For Notes.md this means
    // that a placeholder someone has written into is no longer removed.
    QCOMPARE(m_repo->readFile(file), change);
    // What the ticket did write is put back; the change is kept.
    if (file != QLatin1String("App.swift"))
        QCOMPARE(m_repo->readFile(QStringLiteral("App.swift")), appOriginal);
    QCOMPARE(m_repo->readFile(QStringLiteral("Util.swift")), utilOriginal);
    if (file != QLatin1String("Notes.md"))
        QVERIFY(!QFileInfo::exists(m_repo->filePath(QStringLiteral("Notes.md"))));
}

void tst_TicketQueue::hangingBuildEndsAtTheTimeLimit()
{
    // Must be set before the ticket runs. cleanup() removes it again.
    UserDefaults::standard().setValue(QStringLiteral("buildCommandTimeoutSeconds"), 1);
    ChatViewModel engine;
    // The edits themselves are good, so the time limit is the only reason to fail. The command
    // would sleep for 60 seconds but is ended after one, which makes about three seconds for the
    // three attempts.
    runStandardTicket(engine, QList<BackendReply>(3, editReply(goodEdit())), QStringLiteral("sleep 60"));

    // Running out of time counts as a failed build and is tried again like one.
    QCOMPARE(m_backend.requests(QStringLiteral("POST"), editRoute).size(), 3);
    const QString message = engine.failedTicketMessage().value_or(QString());
    QVERIFY2(message.endsWith(QStringLiteral("Build command timed out after 1 seconds.")), qPrintable(message));
    verifyOriginalFiles();
}

void tst_TicketQueue::unreadableFileFailsBeforeWriting_data()
{
    // What Sources is; none of them is a file to read (a FIFO never blocks the read).
    QTest::addColumn<QString>("kind");
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a FIFO") << "fifo";
}

void tst_TicketQueue::unreadableFileFailsBeforeWriting()
{
    // App.swift is a good attachment beside the bad one, and a new file is requested as well.
    // Neither a request nor a placeholder may come of them when Sources can't be read.
    QFETCH(QString, kind);
    // Sources is made after the commit and is attached to the ticket below as if it were a source
    // file.
    const QString sources = m_repo->filePath(QStringLiteral("Sources"));
    if (kind == "folder")
        QVERIFY(QDir(m_repo->path()).mkdir(QStringLiteral("Sources")));
    else
        QCOMPARE(mkfifo(QFile::encodeName(sources).constData(), 0600), 0);
    // Nothing ever opens the FIFO for writing. A plain blocking open for reading would wait for a
    // writer and the ticket would never end.
    ChatViewModel engine;
    AgileTicket *work = ticket(QStringLiteral("Folder"),
                               {QUrl::fromLocalFile(m_repo->filePath(QStringLiteral("App.swift"))),
                                QUrl::fromLocalFile(m_repo->filePath(QStringLiteral("Sources")))},
                               {QUrl::fromLocalFile(QStringLiteral("/x/Notes.md"))});
    engine.enqueueTicket(work, context());
    waitUntilIdle(engine);

    const QString message = engine.failedTicketMessage().value_or(QString());
    QVERIFY2(message.startsWith(QStringLiteral("Could not read '")), qPrintable(message));
    QVERIFY(m_backend.requests(QStringLiteral("POST"), editRoute).isEmpty());
    // Sources is still there, but the git status stays empty: git lists neither an empty folder
    // nor a FIFO.
    verifyOriginalFiles();
}

void tst_TicketQueue::editErrorFailsAndRemovesPlaceholders()
{
    // Started before the engine runs, so that the line written on failure is captured.
    Console::Capture console;
    ChatViewModel engine;
    // The stream ends properly but brings neither content nor a complete event, which is an error
    // of its own and not an edit without files. The default build command plays no part, as there
    // is nothing to build.
    runStandardTicket(engine, {BackendReply::stream({{sseEvent("[DONE]"), 0ms}})});

    QCOMPARE(engine.failedTicketMessage(), std::optional<QString>("Empty response from cloud stream"));
    QCOMPARE(engine.failureEventNonce(), 1);
    QVERIFY(console.contains(QStringLiteral("Semantic edit error: Empty response from cloud stream")));
    // Includes Notes.md, whose placeholder was written before the request and has to be removed
    // when the request fails.
    verifyOriginalFiles();
    QCOMPARE(engine.messages().size(), 2);
}

// A cancelled ticket is no failed one: its files go back and its stop is
// told, with no failure event and nothing to name.
void tst_TicketQueue::cancelMidEditRestoresAndStops()
{
    // The gap leaves time to cancel after the plan and before the first part of the edit.
    m_backend.enqueueReply(QStringLiteral("POST"), editRoute, editReply(goodEdit(), 400ms));
    // Created before the engine so that it is there when the edit request finishes, however early
    // that is.
    FinishedReplies finished;
    ChatViewModel engine;
    AgileTicket *work = standardTicket();
    engine.enqueueTicket(work, context());
    QTRY_COMPARE_WITH_TIMEOUT(engine.streamReasoningText(), QStringLiteral("Planning."), waitMs);
    // The placeholder is already on disk while the model answers, so there is something for the
    // cancel to take back.
    QCOMPARE(m_repo->readFile(QStringLiteral("Notes.md")), notesPlaceholder.toUtf8());

    // The engine must be idle as soon as the call returns, which is why the next checks are made
    // without waiting. The files go back later on another thread, and the stop event follows them.
    engine.cancelCurrentRequest(context());
    QVERIFY(!engine.isProcessingAI() && !engine.hasCurrentAIRequest() && !engine.activeTicketID());
    QCOMPARE(texts(engine.messages()).last(), QStringLiteral("Request cancelled."));
    // Stopped once its files are back.
    QTRY_COMPARE_WITH_TIMEOUT(engine.stopEventNonce(), 1, waitMs);
    QCOMPARE(engine.stoppedTicketID(), std::optional<QUuid>(work->id()));
    // No note, because no file was left with an edit in it.
    QCOMPARE(engine.stoppedTicketNote(), std::nullopt);
    verifyOriginalFiles();

    // Once the stream has ended (closed by the cancel, or, left open, past its
    // last event) and what it queued has run, a late result would have been written.
    QTRY_VERIFY_WITH_TIMEOUT(finished.count(editRoute) > 0, waitMs);
    QVERIFY(test::waitForQueuedCalls());
    verifyOriginalFiles();
    QVERIFY(!engine.completedTicketID());
    QVERIFY(!engine.failedTicketID() && !engine.failedTicketMessage());
    QCOMPARE(engine.failureEventNonce(), 0);
    QCOMPARE(engine.stopEventNonce(), 1);
    // The queueing, the start and the cancellation. A fourth entry would be the summary of an edit
    // that arrived too late.
    QCOMPARE(engine.messages().size(), 3);
}

void tst_TicketQueue::stopClosesASilentEditStream_data()
{
    QTest::addColumn<bool>("closeEngine"); // else the stop button's cancel
    QTest::newRow("cancelled") << false;
    QTest::newRow("engine closed") << true;
}

void tst_TicketQueue::stopClosesASilentEditStream()
{
    // The silence of 30 seconds is longer than any wait in this test. The connection must report
    // its end within 5 seconds of the restore, which can't be the work of the server's next event.
    QFETCH(bool, closeEngine);
    // The plan, then nothing for half a minute.
    m_backend.enqueueReply(QStringLiteral("POST"), editRoute, editReply(goodEdit(), 30s));
    FinishedReplies finished;
    // Held by pointer so that one row can destroy the engine in the middle of the stream.
    auto engine = std::make_unique<ChatViewModel>();
    AgileTicket *work = standardTicket();
    engine->enqueueTicket(work, context());
    QTRY_COMPARE_WITH_TIMEOUT(engine->streamReasoningText(), QStringLiteral("Planning."), waitMs);

    if (closeEngine) {
        // No stop event can be awaited in this row, as the object that would send it is gone. The
        // files on disk have to show that the restore ran all the same.
        engine.reset();
    } else {
        engine->cancelCurrentRequest(context());
        QTRY_COMPARE_WITH_TIMEOUT(engine->stopEventNonce(), 1, waitMs);
    }
    waitForOriginalFiles();
    // The connection is closed now, not when the server speaks again.
    QTRY_VERIFY_WITH_TIMEOUT(finished.errors().contains(QNetworkReply::OperationCanceledError), 5000);
}

void tst_TicketQueue::ticketThatLeftTheQueueIsSkippedWithALine()
{
    // One reply is enough: the second ticket is skipped before it sends a request.
    m_backend.enqueueReply(QStringLiteral("POST"), editRoute, editReply(goodEdit()));
    ChatViewModel engine;
    Console::Capture console;
    engine.enqueueTicket(standardTicket(), context(QString()));
    // Queued behind the running ticket, so its status can still change before its turn comes.
    AgileTicket *moved = ticket(QStringLiteral("Moved away"), {QUrl::fromLocalFile(m_repo->filePath("Util.swift"))});
    engine.enqueueTicket(moved, context(QString()));
    // Dragged back to the Backlog while it waited.
    moved->setStatus(TicketStatus::backlog);
    waitUntilIdle(engine);
    // Other lines may be written to the console during the run, so only those that report a
    // skipped ticket are compared.
    QStringList skipped;
    for (const QString &line : console.lines()) {
        if (line.startsWith(QStringLiteral("Skipped ")))
            skipped.append(line);
    }
    QCOMPARE(skipped, QStringList{"Skipped 'Moved away': no longer in the Work Queue (Backlog)."});
    // Told on the console only: the transcript has its queueing and nothing more.
    const QStringList transcript = texts(engine.messages());
    // The queueing line was added before the ticket was moved and is not taken back.
    QCOMPARE(transcript.filter(QStringLiteral("Moved away")), QStringList{"Moved 'Moved away' to Work Queue."});
}

void tst_TicketQueue::failedTicketQueuedAgainAtItsFailureRuns()
{
    // The first edit fails at the server, the second succeeds.
    m_backend.enqueueReply(QStringLiteral("POST"), editRoute,
                           BackendReply::json(500, R"({"error":"the edit service failed"})"));
    // Stays unused until the ticket is queued again, since the failed request is not retried by
    // itself.
    m_backend.enqueueReply(QStringLiteral("POST"), editRoute, editReply(goodEdit()));
    ChatViewModel engine;
    AgileTicket *work = standardTicket();
    const ChatViewModelContext queueContext = context(QString());
    // As the board does when the user drags the failed card straight back:
    // queued again unless it is still the running ticket.
    bool requeued = false;
    // Runs inside the failure signal. By then the engine must have let go of the ticket: if
    // activeTicketID still named it, the handler would return, no later failure would call it
    // again and the wait below would run out.
    connect(&engine, &ChatViewModel::failureEventNonceChanged, this, [&] {
        if (requeued || engine.activeTicketID() == work->id() || engine.ticketQueue().contains(work))
            return;
        // Set before the ticket is queued, so that a signal sent from within enqueueTicket or by a
        // later failure can't queue it again.
        requeued = true;
        work->setStatus(TicketStatus::workQueue);
        engine.enqueueTicket(work, queueContext);
    });
    engine.enqueueTicket(work, queueContext);
    QTRY_VERIFY_WITH_TIMEOUT(engine.completedTicketID() == std::optional<QUuid>(work->id()), waitMs);
    QVERIFY(requeued);
    // One request for the failure and one for the repeated run.
    QCOMPARE(m_backend.requests(QStringLiteral("POST"), editRoute).size(), 2);
    waitUntilIdle(engine);
}

void tst_TicketQueue::mainFileThatIsNotThere_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("absent, outside the project") << "outside";
    QTest::newRow("absent, inside the project") << "inside";
    QTest::newRow("a folder outside the project") << "folder";
}

// A main file that is missing or a folder is ignored, unlike the existing file behind a link that
// fails a ticket above. The ticket runs with the files that remain.
void tst_TicketQueue::mainFileThatIsNotThere()
{
    QFETCH(QString, where);
    QTemporaryDir elsewhere;
    // The folder row uses a path that exists and lies outside the project, so a test for mere
    // existence would not catch it.
    QUrl mainFile;
    if (where == QLatin1String("outside"))
        mainFile = QUrl::fromLocalFile(elsewhere.filePath(QStringLiteral("Unknown")));
    else if (where == QLatin1String("inside"))
        mainFile = QUrl::fromLocalFile(m_repo->filePath(QStringLiteral("Sources/Missing.swift")));
    else
        mainFile = QUrl::fromLocalFile(elsewhere.path());
    const QUrl util = QUrl::fromLocalFile(m_repo->filePath(QStringLiteral("Util.swift")));
    AgileTicket *work = ticket(QStringLiteral("Suggested"), {util}, {QUrl::fromLocalFile(QStringLiteral("/x/Notes.md"))});
    // As a suggestion without a usable main file is stored: main file and attachment.
    work->setMainFile(mainFile);
    work->setAssociatedFilesArray({mainFile, util});
    // The reply also names the main file, although it was not sent. That entry must be dropped
    // without failing the edit of the other files.
    const Json edit{{"Util.swift", "func util() { print(2) }\n"},
                    {mainFile.fileName().toStdString(), "never written\n"},
                    {"Notes.md", "# Notes\n"},
                    {"summary", "Done without a main file"}};
    m_backend.enqueueReply(QStringLiteral("POST"), editRoute, editReply(edit));
    ChatViewModel engine;
    engine.enqueueTicket(work, context(QString()));
    waitUntilIdle(engine);

    QCOMPARE(engine.completedTicketID(), std::optional<QUuid>(work->id()));
    QVERIFY(!engine.failedTicketID());
    const auto requests = m_backend.requests(QStringLiteral("POST"), editRoute);
    QCOMPARE(requests.size(), 1);
    // Sent as the empty text, and only the files that are there.
    QCOMPARE(QString::fromStdString(parseJson(requests.first().body).value("selectedText", std::string())), QString());
    QCOMPARE(sentFiles(requests.first()).keys(), QStringList({"Notes.md", "Util.swift"}));
    // The new file went to the project root; the main file was never written.
    QCOMPARE(m_repo->readFile(QStringLiteral("Notes.md")), QByteArray("# Notes\n"));
    QCOMPARE(m_repo->readFile(QStringLiteral("Util.swift")), QByteArray("func util() { print(2) }\n"));
    // The folder row is left out since that folder exists from the start.
    if (where != QLatin1String("folder"))
        QVERIFY(!QFileInfo::exists(mainFile.toLocalFile()));
}

void tst_TicketQueue::stoppedDuringTheBuild_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("typed"); // the user changes a written file while the build runs
    QTest::newRow("cancelled") << "cancel" << false;
    QTest::newRow("cancelled, a written file typed into") << "cancel" << true;
    QTest::newRow("replaced by a chat turn") << "chat" << true;
    QTest::newRow("engine closed") << "close" << true;
}

// A ticket stopped while its build runs: the build ends, its files go back
// and it is no failure. A file changed since the edit wrote it keeps that
// change and with it the edit no build passed: the transcript and the stop's
// note name it.
void tst_TicketQueue::stoppedDuringTheBuild()
{
    QFETCH(QString, how);
    QFETCH(bool, typed);
    QTemporaryDir scratch;
    const QString pidFile = scratch.filePath(QStringLiteral("build.pid"));
    // With App.swift bound to the editor, its restored text is recorded as a document update,
    // which tells the test when the files are back.
    m_documentFile = QUrl::fromLocalFile(m_repo->filePath(QStringLiteral("App.swift")));
    // One good edit. The build hangs after it, so the stop comes while the edit is on disk and not
    // yet accepted.
    m_backend.enqueueReply(QStringLiteral("POST"), editRoute, editReply(goodEdit()));
    auto engine = std::make_unique<ChatViewModel>();
    AgileTicket *work = standardTicket();
    // $$ is the process id of the shell that runs the command. Written to a file, it lets the test
    // see later whether that shell has ended.
    const ChatViewModelContext hanging = context(QStringLiteral("echo $$ > '%1'; sleep 60").arg(pidFile));
    engine->enqueueTicket(work, hanging);
    QTRY_VERIFY_WITH_TIMEOUT(engine->streamReasoningText().startsWith(QStringLiteral("Running ShellCompiler")), waitMs);
    // Waits for content and not for the file, because the shell creates the file before it writes
    // the number.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, waitMs);
    QFile pidReader(pidFile);
    QVERIFY(pidReader.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(pidReader.readAll().trimmed().toLongLong());
    QVERIFY(pid > 0);
    const QByteArray utilEdited = m_repo->readFile(QStringLiteral("Util.swift"));
    // Makes sure the edit has been written. Otherwise the restored file checked below would prove
    // nothing.
    QVERIFY(utilEdited != utilOriginal);
    // The user edits one of the written files meanwhile: that edit is kept.
    const QByteArray mine = utilEdited + "// mine\n";
    if (typed)
        m_repo->writeFile(QStringLiteral("Util.swift"), mine);

    // A new chat turn takes the place of the running ticket, so it stops the ticket without a
    // cancel being asked for.
    if (how == "chat")
        engine->performConversation({}, QStringLiteral("hello"), hanging);
    else if (how == "cancel")
        engine->cancelCurrentRequest(hanging);
    else
        engine.reset();

    // The files go back on the engine's file thread; the editor follows,
    // also when the engine is gone.
    QTRY_VERIFY_WITH_TIMEOUT(!m_documentUpdates.isEmpty()
                                 && m_documentUpdates.last().first == QString::fromUtf8(appOriginal),
                             waitMs);
    // The editor was told of the original text and the file holds the original bytes. Both are
    // checked because the text form can't show the bytes that aren't UTF-8.
    QCOMPARE(m_repo->readFile(QStringLiteral("App.swift")), appOriginal);
    // The file typed into keeps the whole of its present content, the unbuilt edit included, since
    // the two can't be taken apart.
    QCOMPARE(m_repo->readFile(QStringLiteral("Util.swift")), typed ? mine : utilOriginal);
    QVERIFY(!QFileInfo::exists(m_repo->filePath(QStringLiteral("Notes.md"))));
    // The build is ended, not left to run out.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, waitMs);
    // With the engine closed there is no transcript and no stop event to look at. Files, editor
    // and build have been checked.
    if (!engine)
        return;

    QTRY_COMPARE_WITH_TIMEOUT(engine->stopEventNonce(), 1, waitMs);
    QCOMPARE(engine->stoppedTicketID(), std::optional<QUuid>(work->id()));
    const QString left = utilLeftChanged;
    // The note is set only when a file was left with the edit in it.
    QCOMPARE(engine->stoppedTicketNote(), typed ? std::optional<QString>(left) : std::nullopt);
    QCOMPARE(texts(engine->messages()).contains(left), typed);
    QVERIFY(!engine->activeTicketID());
    if (how == "chat") {
        // No chat reply is scripted, so the backend answers with an echo of the prompt. It shows
        // that the new turn ran to its end after the ticket was stopped.
        QTRY_VERIFY_WITH_TIMEOUT(texts(engine->messages()).contains(QStringLiteral("Echo: Prompt:\n\nhello")), waitMs);
        QVERIFY(!texts(engine->messages()).contains(QStringLiteral("Request cancelled.")));
    } else {
        // Said where the stop was asked for, then what it left.
        const QStringList transcript = texts(engine->messages());
        // The first two entries, the queueing and the start, are skipped. The cancellation must
        // stand before the note on the file, although both concern the same stop.
        QCOMPARE(transcript.mid(2), typed ? QStringList({"Request cancelled.", left}) : QStringList{"Request cancelled."});
    }
    waitUntilIdle(*engine);
    // Checked again once the engine is idle, when a late result of the ended build would have
    // turned the stop into a failure or a completion.
    QCOMPARE(engine->failureEventNonce(), 0);
    QVERIFY(!engine->failedTicketID());
    QCOMPARE(engine->stopEventNonce(), 1);
    QVERIFY(!engine->completedTicketID());
    QCOMPARE(m_repo->readFile(QStringLiteral("App.swift")), appOriginal);
}

void tst_TicketQueue::ticketWaitsForTheChatTurn()
{
    // The chat reply stays open for half a second after its text, which leaves time to queue a
    // ticket behind it.
    m_backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/llm/chat/stream"),
                           BackendReply::stream({{llmEvent("content", "delta", "Sure"), 0ms},
                                                 {llmEvent("complete") + sseEvent("[DONE]"), 500ms}}));
    m_backend.enqueueReply(QStringLiteral("POST"), editRoute, editReply(goodEdit()));
    ChatViewModel engine;
    engine.performConversation({}, QStringLiteral("hi"), context());
    engine.enqueueTicket(standardTicket(), context());
    // A start is always a queued call: one let through now would have begun.
    QVERIFY(test::waitForQueuedCalls());
    // The chat turn doesn't add the user's "hi" to the transcript, so the queueing line stands
    // alone until the reply ends.
    QCOMPARE(texts(engine.messages()), QStringList({"Moved 'Fix the app' to Work Queue."}));
    QVERIFY(m_backend.requests(QStringLiteral("POST"), editRoute).isEmpty());

    waitUntilIdle(engine);
    // The line counts of the edit follow these four entries and are not of interest here.
    QCOMPARE(texts(engine.messages()).mid(0, 4),
             QStringList({"Moved 'Fix the app' to Work Queue.", "Sure", "Now Processing: Fix the app \n\n Make it work",
                          "Fixed the app"}));
}

// The same ticket is queued twice and runs twice: the queue doesn't merge equal entries.
void tst_TicketQueue::queuedTicketsRunOneAfterAnother()
{
    m_backend.enqueueReply(QStringLiteral("POST"), editRoute, editReply(goodEdit(), 100ms));
    // Leaves out the summary and touches Util.swift only, so the second run can be told from the
    // first by its result.
    m_backend.enqueueReply(QStringLiteral("POST"), editRoute, editReply(Json{{"Util.swift", "again\n"}}));
    ChatViewModel engine;
    AgileTicket *work = standardTicket();
    // No build commands: each edit is accepted as it comes.
    engine.enqueueTicket(work, context(QString()));
    engine.enqueueTicket(work, context(QString()));
    // Both are still waiting because the event loop has not turned since they were queued.
    QCOMPARE(engine.ticketQueue().size(), 2);
    waitUntilIdle(engine);

    QCOMPARE(m_backend.requests(QStringLiteral("POST"), editRoute).size(), 2);
    const QStringList shown = texts(engine.messages());
    // Both queueing lines stand before the first start. The second start comes after the output of
    // the first run, and the count below finds it.
    QCOMPARE(shown.mid(0, 3), QStringList({"Moved 'Fix the app' to Work Queue.", "Moved 'Fix the app' to Work Queue.",
                                           "Now Processing: Fix the app \n\n Make it work"}));
    QCOMPARE(shown.count(QStringLiteral("Now Processing: Fix the app \n\n Make it work")), 2);
    // The second reply has no summary.
    QCOMPARE(engine.completedTicketSummary(), std::optional<QString>("Change completed"));
    QCOMPARE(engine.completedTicketID(), std::optional<QUuid>(work->id()));
    QCOMPARE(m_repo->readFile(QStringLiteral("Util.swift")), QByteArray("again\n"));
    // The placeholder of the second run was not needed: Notes.md existed by then.
    QCOMPARE(m_repo->readFile(QStringLiteral("Notes.md")), QByteArray("# Notes\n"));
}

void tst_TicketQueue::completionNotificationReachesTheDesktop()
{
    // The server has to be on the bus before the ticket completes, or the notification would have
    // nobody to receive it.
    FakeNotificationServer server;
    QVERIFY(server.isRegistered());
    m_backend.enqueueReply(QStringLiteral("POST"), editRoute, editReply(goodEdit()));
    ChatViewModel engine;
    engine.enqueueTicket(ticket(QStringLiteral("Notify me"), {QUrl::fromLocalFile(m_repo->filePath("App.swift"))}),
                         context());
    waitUntilIdle(engine);

    // Earlier tests' notifications may still arrive: only this ticket's count.
    const auto ours = [&server] {
        QList<FakeNotificationServer::Notification> found;
        for (const auto &notification : server.notifications()) {
            if (notification.title.startsWith(QStringLiteral("Notify me")))
                found.append(notification);
        }
        return found;
    };
    QTRY_COMPARE_WITH_TIMEOUT(ours().size(), 1, waitMs);
    QCOMPARE(ours().first().title, QStringLiteral("Notify me Complete"));
    QCOMPARE(ours().first().body, QStringLiteral("Fixed the app"));
}

void tst_TicketQueue::slowGitKeepsTheEventLoopTurning()
{
    // Runs one ticket to its end and writes what the engine signals into events. The log is passed
    // in and not returned, because the QtTest checks inside expand to a plain return and need a
    // function without a result.
    const auto run = [this](bool slowGit, QStringList &events) {
        std::unique_ptr<FakeGit> git;
        if (slowGit) {
            // Replaces git for this run and holds its next call with --numstat, the one that
            // delivers the line counts, until it is released.
            git = std::make_unique<FakeGit>();
            git->holdNext(QStringLiteral("--numstat"));
        }
        // The timer lets the held git go: the ticket only completes when the
        // event loop turns while git runs.
        QTimer timer;
        int firedWhileGitHeld = 0;
        // If the engine waited for git on this thread, the timer could not fire, git would never
        // be released and the ticket would not complete.
        connect(&timer, &QTimer::timeout, this, [&] {
            if (git && git->isHolding()) {
                ++firedWhileGitHeld;
                git->release();
            }
        });
        timer.start(10);

        ChatViewModel engine;
        connect(&engine, &ChatViewModel::isProcessingAIChanged, this, [&] { events << "processing"; });
        connect(&engine, &ChatViewModel::streamReasoningTextChanged, this, [&] { events << "reasoning"; });
        connect(&engine, &ChatViewModel::activeTicketIDChanged, this, [&] { events << "activeID"; });
        connect(&engine, &ChatViewModel::completedTicketSummaryChanged, this, [&] { events << "completedSummary"; });
        connect(&engine, &ChatViewModel::completedTicketDiffsChanged, this, [&] { events << "completedDiffs"; });
        connect(&engine, &ChatViewModel::completedTicketIDChanged, this, [&] { events << "completedID"; });
        // Logs the content of the newest message, so the comparison covers what was shown and
        // when, and not just the number of changes.
        connect(&engine, &ChatViewModel::messagesChanged, this, [&] {
            const Message &last = engine.messages().last();
            if (const auto counts = last.content.gitDiffValue())
                events << QStringLiteral("counts %1 +%2 -%3").arg(counts->file).arg(counts->additions).arg(counts->deletions);
            else
                events << QStringLiteral("message ") + textOf(last);
        });
        m_backend.enqueueReply(QStringLiteral("POST"), editRoute, editReply(goodEdit()));
        engine.enqueueTicket(standardTicket(), context());
        waitUntilIdle(engine);
        if (slowGit) {
            QVERIFY(git->wasReleased());
            // At least one tick while git was held proves that the event loop turned during the
            // call.
            QVERIFY(firedWhileGitHeld >= 1);
        }
        QCOMPARE(engine.completedTicketDiffs().size(), 2);
    };

    QStringList plain;
    run(false, plain);
    // A failed check inside the lambda leaves only the lambda, so the test has to ask and stop by
    // itself.
    if (QTest::currentTestFailed())
        return;
    // Back to the committed files for the second run.
    m_repo->git({QStringLiteral("checkout"), QStringLiteral("--"), QStringLiteral(".")});
    m_repo->removeFile(QStringLiteral("Notes.md"));
    QStringList slow;
    run(true, slow);
    if (QTest::currentTestFailed())
        return;
    // A slow git may delay the signals but must not change their kind, number or order.
    QCOMPARE(slow, plain);
    QVERIFY(plain.contains(QStringLiteral("counts App.swift +2 -3")));
    // The id is announced after the last line count, so whoever reacts to it finds the transcript
    // complete.
    QVERIFY(plain.indexOf(QStringLiteral("completedID")) > plain.indexOf(QStringLiteral("counts Util.swift +1 -1")));
}

void tst_TicketQueue::unstoredDiffsAreFreedByTheNextCompletion()
{
    QTemporaryDir storeDir;
    // Declared before the context, which refers to it, so that it is destroyed after the context.
    const std::unique_ptr<ModelContainer> container =
        makeDoverazModelContainer(storeDir.filePath(QStringLiteral("store.sqlite")));
    ModelContext store(*container);

    ChatViewModel engine;
    runStandardTicket(engine, {editReply(goodEdit())}, QString());
    const QList<GitDiff *> first = engine.completedTicketDiffs();
    QCOMPARE(first.size(), 2);
    // QPointer becomes null when its object is deleted, which lets the test look at records that
    // may be gone without touching freed memory.
    const QPointer<GitDiff> stored(first[0]);
    const QPointer<GitDiff> unstored(first[1]);
    // One of the two records is stored, as a board would do on completion. The other stays with
    // the engine.
    store.insert(stored);
    store.save();

    m_backend.enqueueReply(QStringLiteral("POST"), editRoute, editReply(Json{{"Util.swift", "again\n"}}));
    engine.enqueueTicket(standardTicket(), context(QString()));
    waitUntilIdle(engine);
    // The second edit changed Util.swift alone, so App.swift, changed by the first run, gets no
    // new record.
    QCOMPARE(engine.completedTicketDiffs().size(), 1);
    // The next completion frees the record nobody stored. The stored one must survive it, because
    // it now belongs to the store's context and deleting it would leave that context with a
    // dangling object.
    QVERIFY(!unstored);
    QVERIFY(stored);
    QCOMPARE(stored->modelContext(), &store);
}

DOVERAZ_TEST_MAIN(tst_TicketQueue)
#include "tst_TicketQueue.moc"
