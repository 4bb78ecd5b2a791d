/*
 * Drives a ChatViewModel through whole chat turns against a local scripted backend and a temporary
 * store, then checks what went to the model, what the engine shows and what the store holds. A
 * turn begun with sendMessage searches the index and then either goes on by itself or waits for
 * confirmFileSelection; one begun with performConversation goes straight to the streamed request.
 * Backend, project folder and index are built once and shared, while the store is new for each
 * test row. A scripted reply must be queued before the call that sends the request.
 */
#include "Doveraz/Chat/Engine/ChatViewModel.h"
#include "Doveraz/Index/EmbeddingsClient.h"
#include "Doveraz/LLM/CloudLLMService.h"
#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Model/LLMConversationMessage.h"
#include "Doveraz/Model/Project.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Keychain/CredentialStore.h"
#include "Platform/Network/NetworkSession.h"
#include "Platform/Persistence/ModelContext.h"
#include "support/TestBackend.h"
#include "support/TestFiles.h"
#include "support/FinishedReplies.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"
#include "support/routes/LlmRoutes.h"
#include "support/routes/Routes.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QTemporaryDir>

using namespace doveraz;
using namespace doveraz::test;
using namespace std::chrono_literals;

namespace {

// The model ID that context() selects; tests expect the same value back in the sent request and in
// the stored turns.
const QString model = QStringLiteral("gemini-3.1-pro-preview");
// Replies are queued and requests looked up under this one path, so both sides must use the same
// constant.
const QString streamRoute = QStringLiteral("/llm/chat/stream");
// Upper limit for the polling waits, in milliseconds. They end as soon as their condition holds,
// so a large value only costs time when a test fails.
constexpr int waitMs = 10000;

// A project whose files share few words, each with a summary, so every file
// has two vectors and a search lists it twice.
class ProjectFolder
{
public:
    ProjectFolder()
    {
        // "apples", "rockets" and "violins" each occur in Mixed.swift and in one other file, so a
        // one-word prompt has two files to match by text. Tests quote these contents literally as
        // expected context, so a change here must be carried over to them.
        write("Fruit.swift", "apples oranges bananas fruit orchard");
        write("Rockets.swift", "rockets engines orbit launch thrust");
        write("Music.swift", "violins cellos symphony orchestra");
        write("Mixed.swift", "apples rockets violins");
        // An empty folder adds no vectors to the index, but chosenFilesAreSent can pick it to see
        // how a directory is sent.
        QDir(m_dir.path()).mkdir(QStringLiteral("Docs"));
    }

    QUrl url(const QString &name) const { return QUrl::fromLocalFile(m_dir.path() + QLatin1Char('/') + name); }
    // The trailing slash marks the URL as a folder, in the same form that tree() uses for the
    // root.
    QUrl folderUrl(const QString &name) const { return QUrl::fromLocalFile(m_dir.path() + QLatin1Char('/') + name + QLatin1Char('/')); }
    FileItem tree() const { return FileItem(QUrl::fromLocalFile(m_dir.path() + QLatin1Char('/'))); }
    QHash<QUrl, QString> summaries() const
    {
        // Keyed by the full file URL, so these must be built the same way as the URLs of the files
        // in tree(). The summaries give each file its second vector, which makes 8 for the four
        // files.
        return {{url("Fruit.swift"), "fruit basket"}, {url("Rockets.swift"), "space launch"},
                {url("Music.swift"), "concert music"}, {url("Mixed.swift"), "a bit of everything"}};
    }

private:
    // Returns void because QVERIFY leaves the function with a bare return when it fails.
    void write(const QString &name, const QByteArray &text)
    {
        QFile file(m_dir.path() + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Owns the folder on disk, which is deleted with this object; the URLs handed out above point
    // to nothing after that.
    QTemporaryDir m_dir;
};

// A streamed request taken apart by lastSentChat. With no request on record all fields stay empty,
// so a comparison with a real prompt fails instead of crashing.
struct SentChat
{
    QString model;
    QStringList contextSources;   // the texts after "Context Source n:\n\n", in order
    QList<ChatGPTMessage> history;
    QString prompt;
};

// Splits the last streamed chat request into its parts.
SentChat lastSentChat(const TestBackend &backend)
{
    SentChat sent;
    const auto request = backend.lastRequest(QStringLiteral("POST"), streamRoute);
    if (!request)
        return sent;
    const Json body = parseJson(request->body);
    sent.model = decodeJson<QString>(body.at("model"));
    const auto messages = decodeJson<QList<ChatGPTMessage>>(body.at("messages"));
    // Starts at 1: the first message of the request belongs to none of the parts collected here.
    for (qsizetype i = 1; i < messages.size(); ++i) {
        const ChatGPTMessage &message = messages[i];
        // The number expected next follows from what was collected so far: after two sources only
        // "Context Source 3:" counts as one. A source that is numbered out of turn therefore lands
        // in the history, or in the prompt if it is last, and the comparison in the test fails.
        const QString source = QStringLiteral("Context Source %1:\n\n").arg(sent.contextSources.size() + 1);
        if (message.role == QLatin1String("developer") && message.content.startsWith(source))
            sent.contextSources.append(message.content.mid(source.size()));
        else if (i == messages.size() - 1)
            sent.prompt = message.content;
        else
            sent.history.append(message);
    }
    return sent;
}

// A complete successful stream in one piece: the whole reply as a single content delta, then the
// completion event and the end marker. For tests that care about the final text and not about the
// steps towards it.
QByteArray streamOf(const QString &reply)
{
    return llmEvent("content", "delta", reply) + llmEvent("complete") + sseEvent("[DONE]");
}

// Each event in a chunk of its own, `gap` apart.
BackendReply scripted(const QList<QByteArray> &events, std::chrono::milliseconds gap)
{
    QList<BackendChunk> chunks;
    // The first event goes out without delay and each later one waits for the gap. Four events 200
    // ms apart are thus sent at about 0, 200, 400 and 600 ms.
    for (const QByteArray &event : events)
        chunks.append({event, chunks.isEmpty() ? 0ms : gap});
    return BackendReply::stream(chunks);
}

// Content that is not text gives an empty string, so comparing it with an expected text fails
// cleanly rather than dereferencing nothing.
QString textOf(const Message &message)
{
    return message.content.textValue() ? *message.content.textValue() : QString();
}

} // namespace

// Slots ending in _data supply the rows for the slot of the same name. QtTest runs init() and
// cleanup() around each row, so rows share no stored turns, whereas what initTestCase() builds
// lives on through the whole run.
class tst_ChatViewModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void freshEngine();
    void cancelWithoutRequest();
    void turnsWithoutReply_data();
    void turnsWithoutReply();
    void failedSearchEndsTheTurnWithAnError_data();
    void failedSearchEndsTheTurnWithAnError();
    void automaticSelectionTakesFirstDistinctFiles_data();
    void automaticSelectionTakesFirstDistinctFiles();
    void chooserPreselectsOpenFileAmongHits_data();
    void chooserPreselectsOpenFileAmongHits();
    void chosenFilesAreSent();
    void filesOutsideTheRootAreNeverSent();
    void historyIsLastTwentyTurnsInOrder_data();
    void historyIsLastTwentyTurnsInOrder();
    void reasoningStreamsAndReplyIsAppendedOnce();
    void replyTickets_data();
    void replyTickets();
    void failedRequestPostsConversationError();
    void failedTurnSaveIsReportedAndWrittenLater();
    void cancelDropsTheLateReply();
    void replacedRequestDoesNotTouchTheNewOne();
    void stoppedTurnClosesItsSilentStream_data();
    void stoppedTurnClosesItsSilentStream();

private:
    // Without the index, both the vector index and its file map keep their defaults, which is the
    // state of a project that has not been indexed.
    ChatViewModelContext context(bool withIndex = true) const;
    Project *addProject(const QString &title);
    void addTurn(Project *project, const QString &text, const QString &role, const QDateTime &sent);
    QList<LLMConversationMessage *> storedTurns(Project *project) const;
    void waitForIdleAfterReply(const ChatViewModel &engine, qsizetype messages);

    TestBackend m_backend;
    std::unique_ptr<ProjectFolder> m_folder;
    // Shared ownership: each context made with the index holds a reference to this same object, as
    // do the searches that tests run themselves to get the expected hits.
    std::shared_ptr<SemanticIndex> m_index;
    // Declared before the container, so that implicit destruction in reverse order also closes the
    // store before its directory goes.
    std::unique_ptr<QTemporaryDir> m_storeDir;
    std::unique_ptr<ModelContainer> m_container;
    // A QPointer reads as null once the project object is destroyed, where a plain pointer kept
    // from one row to the next would dangle.
    QPointer<Project> m_project;
};

// The order matters: the backend must run before its address can be put into the settings, the
// settings are in place before the service's base URL is reset, and the key is stored before
// building the index, which needs embeddings from that backend.
void tst_ChatViewModel::initTestCase()
{
    m_backend.start();
    UserDefaults::standard().setValue(QStringLiteral("backendBaseURL"), m_backend.baseUrl());
    UserDefaults::standard().setValue(QLatin1String(EmbeddingsClient::baseUrlSetting), m_backend.baseUrl());
    CloudLLMService::resetBaseURLForTesting();
    test::waitFor(CredentialStore::shared()->write(QLatin1String(EmbeddingsClient::apiKeyName), "sk-chat"));

    m_folder = std::make_unique<ProjectFolder>();
    m_index = test::waitFor(SemanticVectorStore::buildIndex(m_folder->tree(), 50, QStringLiteral("text-embedding-3-large"),
                                                            {}, m_folder->summaries()));
    // Four files with two vectors each, one for the text and one for the summary. If this count is
    // off, the searches below no longer list files twice and the tests on distinct files prove
    // nothing.
    QCOMPARE(int(m_index->vectorCount()), 8);
}

// Resets the backend so that requests counted in a test are its own, then opens an empty store in
// a new directory. The project comes last because it is inserted into that store.
void tst_ChatViewModel::init()
{
    m_backend.reset();
    m_storeDir = std::make_unique<QTemporaryDir>();
    m_container = makeDoverazModelContainer(m_storeDir->filePath(QStringLiteral("store.sqlite")));
    m_project = addProject(QStringLiteral("Chat"));
}

void tst_ChatViewModel::cleanup()
{
    // The container goes first: its database file lies in the directory that the next line
    // deletes.
    m_container.reset();
    m_storeDir.reset();
}

// Built anew for each call, since modelContext points into the current container and must not be
// kept beyond the row. Callers may change their copy, as the history test does when it clears the
// project.
ChatViewModelContext tst_ChatViewModel::context(bool withIndex) const
{
    ChatViewModelContext context;
    if (withIndex) {
        context.vectorIndex = m_index;
        context.fileMap = m_index->fileMap();
    }
    context.selectedModelID = model;
    context.modelContext = &m_container->mainContext();
    context.project = m_project;
    // The files lie in the temporary folder, not under the path recorded in the Project, so the
    // root is passed separately.
    context.projectRootURL = m_folder->tree().url();
    return context;
}

Project *tst_ChatViewModel::addProject(const QString &title)
{
    // The path is made from the title alone, so two projects need different titles to have
    // different paths.
    auto *project = new Project(QUuid::createUuid(), title, urlString(QUrl::fromLocalFile("/projects/" + title + "/")));
    m_container->mainContext().insert(project);
    // Waits until the project is saved, so that turns added later refer to a parent the store
    // already has.
    test::waitFor(m_container->mainContext().saveWhenStoreIsFree());
    return project;
}

// Only inserts; the caller saves once after adding a batch, as historyIsLastTwentyTurnsInOrder
// does.
void tst_ChatViewModel::addTurn(Project *project, const QString &text, const QString &role, const QDateTime &sent)
{
    m_container->mainContext().insert(new LLMConversationMessage(model, text, role, sent, std::nullopt, project));
}

// Oldest first, because the tests pick turns by position: first() is a question and last() the
// newest turn. Turns of other projects, or of none, are left out.
QList<LLMConversationMessage *> tst_ChatViewModel::storedTurns(Project *project) const
{
    FetchDescriptor descriptor;
    descriptor.predicate = Predicate::field(QStringLiteral("parent")) == project;
    descriptor.sortBy = {SortDescriptor::forward(QStringLiteral("dateSent"))};
    return m_container->mainContext().fetch<LLMConversationMessage>(descriptor);
}

// The count to pass is that of the whole transcript. sendMessage adds the user's message as well
// as the reply, so a first turn ends at 2 and a second at 4, while performConversation adds only
// the reply. The count is awaited first because the idle flags read the same before a turn has
// begun; the second wait then covers the flags, which need not change together with the
// transcript.
void tst_ChatViewModel::waitForIdleAfterReply(const ChatViewModel &engine, qsizetype messages)
{
    QTRY_COMPARE_WITH_TIMEOUT(engine.messages().size(), messages, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!engine.isProcessingAI() && !engine.hasCurrentAIRequest(), waitMs);
}

// Pins the state that other tests take as their starting point: no messages, no text, no tickets,
// nothing running.
void tst_ChatViewModel::freshEngine()
{
    const ChatViewModel engine;
    QVERIFY(engine.messages().isEmpty());
    QVERIFY(engine.composedMessage().isEmpty());
    QVERIFY(!engine.isProcessingAI());
    QVERIFY(engine.streamReasoningText().isEmpty());
    QVERIFY(engine.semanticHits().isEmpty());
    QVERIFY(engine.fileSelection().isEmpty());
    QVERIFY(!engine.showingFilePicker());
    QVERIFY(!engine.pendingUserPrompt());
    QVERIFY(engine.ticketQueue().isEmpty());
    QVERIFY(!engine.activeTicketID() && !engine.activeTicketTitle());
    QVERIFY(!engine.completedTicketID() && !engine.completedTicketSummary());
    QVERIFY(engine.completedTicketDiffs().isEmpty());
    QVERIFY(!engine.failedTicketID() && !engine.failedTicketMessage());
    QCOMPARE(engine.failureEventNonce(), 0);
    QVERIFY(!engine.lastCreatedTicket());
    QVERIFY(engine.pendingSuggestedTickets().isEmpty());
    QVERIFY(!engine.showingPendingTicketsSheet());
    QVERIFY(!engine.hasCurrentAIRequest());
}

void tst_ChatViewModel::cancelWithoutRequest()
{
    ChatViewModel engine;
    // The flag is false before and after, so only a signal count can show that it did not flicker
    // to true and back in between.
    QSignalSpy busy(&engine, &ChatViewModel::isProcessingAIChanged);
    engine.cancelCurrentRequest(context());
    // With a request running, a cancel posts "Request cancelled." (see cancelDropsTheLateReply);
    // with none it must leave the transcript empty.
    QVERIFY(engine.messages().isEmpty());
    QVERIFY(engine.streamReasoningText().isEmpty());
    QVERIFY(!engine.isProcessingAI());
    QCOMPARE(busy.size(), 0);
    QVERIFY(!engine.hasCurrentAIRequest());
}

void tst_ChatViewModel::turnsWithoutReply_data()
{
    QTest::addColumn<QString>("composed");
    QTest::addColumn<bool>("withIndex");
    QTest::addColumn<bool>("posted");
    QTest::addColumn<int>("searches");
    // Whitespace alone posts nothing and stays in the composer as typed.
    QTest::newRow("blank composer") << "  \n\t " << true << false << 0;
    // Without an index the message is still posted, trimmed from " apples " to "apples", and kept
    // as the pending prompt, but neither a search nor a reply follows.
    QTest::newRow("no index") << " apples " << false << true << 0;
}

void tst_ChatViewModel::turnsWithoutReply()
{
    QFETCH(QString, composed);
    QFETCH(bool, withIndex);
    QFETCH(bool, posted);
    QFETCH(int, searches);

    ChatViewModel engine;
    engine.setComposedMessage(composed);
    engine.sendMessage(true, 15, std::nullopt, context(withIndex));

    // These checks can run at once, without waiting: both outcomes are reached before sendMessage
    // returns.
    QCOMPARE(engine.messages().size(), posted ? 1 : 0);
    QCOMPARE(engine.composedMessage(), posted ? QString() : composed);
    QCOMPARE(engine.pendingUserPrompt(), posted ? std::optional<QString>(composed.trimmed()) : std::nullopt);
    if (posted) {
        QVERIFY(engine.messages().first().isCurrentUser);
        QCOMPARE(textOf(engine.messages().first()), composed.trimmed());
    }
    QVERIFY(!engine.isProcessingAI());
    QVERIFY(!engine.showingFilePicker());

    // A search or a reply let through above works on threads of its own and
    // the network: its requests are out by the time a search of ours, started
    // after it, has ended (that one shows the file picker and sends no more).
    engine.setComposedMessage(QStringLiteral("witness"));
    engine.sendMessage(false, 15, std::nullopt, context(true));
    QTRY_VERIFY_WITH_TIMEOUT(engine.showingFilePicker(), waitMs);
    QVERIFY(test::waitForQueuedCalls());
    // With 0 searches expected from the turn under test, exactly one embeddings request may be on
    // record, the one for "witness".
    QCOMPARE(int(m_backend.requests(QStringLiteral("POST"), QStringLiteral("/v1/embeddings")).size()), searches + 1);
    // The witness adds its own message: 1 + 1 after a posted turn, 0 + 1 after a blank one.
    QCOMPARE(engine.messages().size(), posted ? 2 : 1);
    QVERIFY(m_backend.requests(QStringLiteral("POST"), streamRoute).isEmpty());
    QVERIFY(storedTurns(m_project).isEmpty());
}

void tst_ChatViewModel::failedSearchEndsTheTurnWithAnError_data()
{
    QTest::addColumn<QString>("composed");
    QTest::addColumn<bool>("backendStopped");
    QTest::addColumn<QString>("error");   // after "Conversation error: "; "%1" is the backend's port
    // The fault constant is part of the prompt, so it reaches the embeddings route within the text
    // to be searched for, and the backend itself keeps running.
    QTest::newRow("embeddings refused with 500")
        << QStringLiteral("apples ") + embeddingFault::serverError << false
        << QStringLiteral("OpenAI Embedding API returned HTTP 500: ");
    QTest::newRow("backend stopped") << "apples" << true
                                     << "Could not connect to 127.0.0.1:%1 (connection refused)";
}

// The message was posted and then nothing came, for as long as one waited:
// the turn ends with the error, and the next message is answered.
void tst_ChatViewModel::failedSearchEndsTheTurnWithAnError()
{
    QFETCH(QString, composed);
    QFETCH(bool, backendStopped);
    QFETCH(QString, error);
    // Read before stopping, because the restart has to use the same port: the settings written in
    // initTestCase() hold the address with that port for the rest of the run.
    const int port = m_backend.port();
    if (backendStopped)
        m_backend.stop();
    const auto restartBackend = [&] {
        if (!m_backend.isRunning())
            m_backend.start(port);
    };
    // A failed check returns from the slot early; the guard then brings the backend back for the
    // tests that follow. On the normal path it is already running again and the guard does
    // nothing.
    const auto restartOnFailure = qScopeGuard(restartBackend);

    ChatViewModel engine;
    engine.setComposedMessage(composed);
    engine.sendMessage(true, 15, std::nullopt, context());
    QTRY_COMPARE_WITH_TIMEOUT(engine.messages().size(), 2, waitMs);
    const Message &notice = engine.messages().last();
    QVERIFY(!notice.isCurrentUser);
    const QString expected = QStringLiteral("Conversation error: ") + error.arg(port);
    // The connection error is known in full, so it must match exactly. After the HTTP status comes
    // text from the response, so there only the beginning is compared. The row without "%1" comes
    // out of arg() unchanged.
    QVERIFY2(backendStopped ? textOf(notice) == expected : textOf(notice).startsWith(expected), qPrintable(textOf(notice)));
    QVERIFY(!engine.isProcessingAI());
    QVERIFY(!engine.hasCurrentAIRequest());
    QVERIFY(engine.streamReasoningText().isEmpty());
    // A turn that ends in the search stage stores nothing, not even the question. Compare
    // failedRequestPostsConversationError, where the search is already past and the question is
    // stored.
    QVERIFY(storedTurns(m_project).isEmpty());

    restartBackend();
    m_backend.enqueueReply(QStringLiteral("POST"), streamRoute, BackendReply::stream({{streamOf("Here it is"), 0ms}}));
    engine.setComposedMessage(QStringLiteral("apples again"));
    engine.sendMessage(true, 15, std::nullopt, context());
    // Four messages: the first question and its error notice, then the second question and its
    // reply.
    waitForIdleAfterReply(engine, 4);
    QCOMPARE(textOf(engine.messages().last()), QStringLiteral("Here it is"));
}

void tst_ChatViewModel::automaticSelectionTakesFirstDistinctFiles_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<int>("depth");
    // Depth limits the number of distinct files, not of hits. Only the best-ranked file may be
    // sent here, though the search returns several hits.
    QTest::newRow("depth 1") << "apples rockets" << 1;
    QTest::newRow("depth 3") << "rockets violins symphony" << 3;
    QTest::newRow("depth beyond the files") << "apples" << 15;
    // Zero means no context files at all, yet the prompt still goes out and is answered.
    QTest::newRow("depth 0") << "apples" << 0;
}

void tst_ChatViewModel::automaticSelectionTakesFirstDistinctFiles()
{
    QFETCH(QString, prompt);
    QFETCH(int, depth);

    // The expectation comes from the same search the engine makes, so the test does not depend on
    // how the files rank. Should the hits run Fruit, Mixed, Fruit, Rockets, depth 3 gives Fruit,
    // Mixed, Rockets: the repeated file is skipped and uses up none of the depth.
    const auto hits = test::waitFor(SemanticVectorStore::search(m_index, prompt, 0, true));
    QStringList expected;
    for (const auto &hit : hits) {
        const QString name = hit.url.fileName();
        if (!expected.contains(name) && expected.size() < depth)
            expected.append(name);
    }
    QVERIFY(hits.size() > 4);   // every file is hit more than once

    ChatViewModel engine;
    engine.setComposedMessage(prompt);
    engine.sendMessage(true, depth, std::nullopt, context());
    // No reply was queued, so the backend answers by itself with an echo of the prompt; two
    // messages mean the question and that echo.
    waitForIdleAfterReply(engine, 2);

    const SentChat sent = lastSentChat(m_backend);
    QCOMPARE(sent.model, model);
    QCOMPARE(sent.prompt, QStringLiteral("Prompt:\n\n") + prompt);
    QStringList sentNames;
    // Each source opens with a line such as "File: Fruit.swift". Cutting at the first newline and
    // dropping the six characters of "File: " leaves the bare name to compare.
    for (const QString &source : sent.contextSources)
        sentNames.append(source.section(QLatin1Char('\n'), 0, 0).mid(QStringLiteral("File: ").size()));
    QCOMPARE(sentNames, expected);
    // Only when the ranking brought this file in can its full form be checked: name, blank line,
    // then the content as written to disk.
    if (expected.contains(QStringLiteral("Fruit.swift"))) {
        QVERIFY(sent.contextSources.contains(
            QStringLiteral("File: Fruit.swift\n\napples oranges bananas fruit orchard")));
    }
    // The automatic path never opens the chooser.
    QVERIFY(!engine.showingFilePicker());
    QVERIFY(engine.semanticHits().isEmpty());
}

void tst_ChatViewModel::chooserPreselectsOpenFileAmongHits_data()
{
    QTest::addColumn<QString>("openFile");
    QTest::addColumn<bool>("preselected");
    QTest::newRow("open file among the hits") << "Music.swift" << true;
    // This name is not among the files ProjectFolder writes, so it cannot be a hit, and an open
    // file outside the hits must not be selected.
    QTest::newRow("open file not indexed") << "Other.swift" << false;
    QTest::newRow("no open file") << "" << false;
}

void tst_ChatViewModel::chooserPreselectsOpenFileAmongHits()
{
    QFETCH(QString, openFile);
    QFETCH(bool, preselected);

    const QString prompt = QStringLiteral("violins orchestra");
    const auto hits = test::waitFor(SemanticVectorStore::search(m_index, prompt, 0, true));
    std::optional<QUrl> documentURL;
    if (!openFile.isEmpty())
        documentURL = m_folder->url(openFile);

    ChatViewModel engine;
    engine.setComposedMessage(prompt);
    engine.sendMessage(false, 15, documentURL, context());
    QTRY_VERIFY_WITH_TIMEOUT(engine.showingFilePicker(), waitMs);

    // The chooser gets the hits unshortened and in ranking order, with a file listed twice if it
    // was hit twice; the distinct-files rule belongs to the automatic path.
    QCOMPARE(engine.semanticHits().size(), hits.size());
    for (qsizetype i = 0; i < hits.size(); ++i)
        QCOMPARE(engine.semanticHits()[i].url, hits[i].url);
    QCOMPARE(engine.fileSelection(), preselected ? QSet<QUrl>{*documentURL} : QSet<QUrl>());
    // While the chooser is open the prompt waits here and the engine counts as idle. Nothing has
    // been sent; confirmFileSelection takes the prompt up from this point.
    QCOMPARE(engine.pendingUserPrompt(), std::optional<QString>(prompt));
    QVERIFY(!engine.isProcessingAI());
    QVERIFY(m_backend.requests(QStringLiteral("POST"), streamRoute).isEmpty());
}

void tst_ChatViewModel::chosenFilesAreSent()
{
    ChatViewModel engine;
    engine.setComposedMessage(QStringLiteral("apples"));
    engine.sendMessage(false, 15, std::nullopt, context());
    QTRY_VERIFY_WITH_TIMEOUT(engine.showingFilePicker(), waitMs);
    // Closed by hand so that the wait in the second half sees the chooser open anew, rather than
    // passing at once on a flag still set from this round.
    engine.setShowingFilePicker(false);

    // Files the search did not rank first, a folder and an unreadable file all go as chosen.
    const QList<QUrl> chosen{m_folder->url("Music.swift"), m_folder->folderUrl("Docs"), m_folder->url("Gone.swift")};
    engine.confirmFileSelection(chosen, context());
    // Checked without waiting: confirming must use up the pending prompt and mark the engine busy
    // before it returns, or a second confirmation could send the same prompt again.
    QVERIFY(!engine.pendingUserPrompt());
    QVERIFY(engine.isProcessingAI());
    waitForIdleAfterReply(engine, 2);

    const SentChat sent = lastSentChat(m_backend);
    // The order is that of the choice, not of the ranking. A folder is sent as its name with a
    // directory mark, and Gone.swift, which does not exist, keeps its header with nothing below
    // it.
    QCOMPARE(sent.contextSources, (QStringList{"File: Music.swift\n\nviolins cellos symphony orchestra",
                                               "Docs\n\n<Directory>", "File: Gone.swift\n\n"}));
    QCOMPARE(sent.prompt, QStringLiteral("Prompt:\n\napples"));

    // Nothing chosen: the message goes without context.
    engine.setComposedMessage(QStringLiteral("rockets"));
    engine.sendMessage(false, 15, std::nullopt, context());
    QTRY_VERIFY_WITH_TIMEOUT(engine.showingFilePicker(), waitMs);
    engine.confirmFileSelection({}, context());
    waitForIdleAfterReply(engine, 4);
    // An empty choice still sends the prompt; it does not fall back on the search hits.
    QVERIFY(lastSentChat(m_backend).contextSources.isEmpty());
    QCOMPARE(lastSentChat(m_backend).prompt, QStringLiteral("Prompt:\n\nrockets"));
}

// Whatever the index or the chooser names, only files inside the project
// folder go to the model: not a file elsewhere, not a link that leads out.
void tst_ChatViewModel::filesOutsideTheRootAreNeverSent()
{
    QTemporaryDir elsewhere;
    const QString secret = elsewhere.filePath(QStringLiteral("secret.txt"));
    QFile file(secret);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("the private key");
    // Closing flushes the text to disk, so the file really has content that could be sent.
    file.close();
    const QString link = m_folder->url("Link.swift").toLocalFile();
    QVERIFY(QFile::link(secret, link));
    // The project folder is shared by the whole run, so the link must go even when a check below
    // fails and leaves the slot early.
    const auto removeLink = qScopeGuard([&link] { QFile::remove(link); });

    ChatViewModel engine;
    engine.setComposedMessage(QStringLiteral("apples"));
    engine.sendMessage(false, 15, std::nullopt, context());
    QTRY_VERIFY_WITH_TIMEOUT(engine.showingFilePicker(), waitMs);
    engine.setShowingFilePicker(false);
    Console::Capture console;
    // Four cases at once: a plain outside path, a link that lies inside the folder but points out,
    // an ordinary project file, and a path that begins with the project folder yet climbs out of
    // it. With the folder at /tmp/p, the last one, /tmp/p/Music.swift/../../etc/passwd, resolves
    // to /tmp/etc/passwd. Comparing path beginnings as text would let it through.
    engine.confirmFileSelection({QUrl::fromLocalFile(secret), QUrl::fromLocalFile(link), m_folder->url("Music.swift"),
                                 QUrl::fromLocalFile(m_folder->url("Music.swift").toLocalFile() + "/../../etc/passwd")},
                                context());
    waitForIdleAfterReply(engine, 2);

    // Only the inside file remains, and as the left-out ones take no number it is sent as source
    // 1.
    QCOMPARE(lastSentChat(m_backend).contextSources, QStringList{"File: Music.swift\n\nviolins cellos symphony orchestra"});
    QVERIFY(console.contains(QStringLiteral("⚠️ Context file outside the project folder left out: secret.txt")));
}

void tst_ChatViewModel::historyIsLastTwentyTurnsInOrder_data()
{
    QTest::addColumn<bool>("withProject");
    QTest::newRow("the project's turns") << true;
    QTest::newRow("no project: every project's turns") << false;
}

void tst_ChatViewModel::historyIsLastTwentyTurnsInOrder()
{
    QFETCH(bool, withProject);

    Project *other = addProject(QStringLiteral("Other"));
    // A day back, so that the question asked below, dated now, is newer than all the prepared
    // turns.
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
    // Stored out of order on purpose; the other project's turns are the newest.
    for (int i = 24; i >= 0; --i)
        addTurn(m_project, QStringLiteral("turn %1").arg(i), i % 2 ? "assistant" : "user", start.addSecs(i));
    // Offsets of 100 to 102 seconds put these after the project's last turn at 24 seconds, so a
    // history that ignored the project would be sure to contain them.
    for (int i = 0; i < 3; ++i)
        addTurn(other, QStringLiteral("other %1").arg(i), "user", start.addSecs(100 + i));
    test::waitFor(m_container->mainContext().saveWhenStoreIsFree());

    QList<ChatGPTMessage> expected;
    if (withProject) {
        // The project has 25 turns, 0 to 24; the last twenty are 5 to 24, oldest first.
        for (int i = 5; i < 25; ++i)
            expected.append({QStringLiteral("turn %1").arg(i), i % 2 ? "assistant" : "user"});
    } else {
        // Across both projects there are 28 turns, so the oldest eight drop out: 17 remain from
        // this project (8 to 24), followed by the three of the other, 20 in all.
        for (int i = 8; i < 25; ++i)
            expected.append({QStringLiteral("turn %1").arg(i), i % 2 ? "assistant" : "user"});
        for (int i = 0; i < 3; ++i)
            expected.append({QStringLiteral("other %1").arg(i), "user"});
    }

    ChatViewModelContext chatContext = context();
    if (!withProject)
        chatContext.project = nullptr;
    ChatViewModel engine;
    engine.performConversation({}, QStringLiteral("What next?"), chatContext);
    waitForIdleAfterReply(engine, 1);

    const SentChat sent = lastSentChat(m_backend);
    // The new question is not part of the history, although it is stored as a turn too; it goes
    // out once, as the prompt.
    QCOMPARE(sent.history, expected);

    // Both new turns are stored, the user's first, with the model and no token count.
    FetchDescriptor newest;
    // Newest first with a limit of two, so the reply is at index 0 and the question at 1. Fetching
    // without a parent filter also finds turns that belong to no project.
    newest.sortBy = {SortDescriptor::reverse(QStringLiteral("dateSent"))};
    newest.fetchLimit = 2;
    const auto turns = m_container->mainContext().fetch<LLMConversationMessage>(newest);
    QCOMPARE(turns.size(), 2);
    const LLMConversationMessage *reply = turns[0];
    const LLMConversationMessage *question = turns[1];
    QCOMPARE(question->role(), QStringLiteral("user"));
    QCOMPARE(question->message(), QStringLiteral("What next?"));
    QCOMPARE(reply->role(), QStringLiteral("assistant"));
    QCOMPARE(reply->message(), QStringLiteral("Echo: Prompt:\n\nWhat next?"));
    for (const LLMConversationMessage *turn : turns) {
        QCOMPARE(turn->model(), model);
        QVERIFY(!turn->tokenCount());
        // Without a project the turns are stored with no parent, rather than attached to one of
        // those in the store.
        QCOMPARE(turn->parent(), withProject ? m_project.data() : nullptr);
    }
    QCOMPARE(textOf(engine.messages().last()), reply->message());
}

void tst_ChatViewModel::reasoningStreamsAndReplyIsAppendedOnce()
{
    // The error event sits between two content deltas on purpose: it must show up in the status
    // text without ending the turn or tearing the reply. The gaps keep the events from arriving
    // together, so that each change is seen separately.
    m_backend.enqueueReply(QStringLiteral("POST"), streamRoute,
                           scripted({llmEvent("status", "message", "Looking"), llmEvent("reasoning", "delta", "Step one. "),
                                     llmEvent("reasoning", "delta", "Step two."), llmEvent("content", "delta", "Hello "),
                                     llmEvent("error", "message", "slow model"), llmEvent("content", "delta", "world"),
                                     llmEvent("complete"), sseEvent("[DONE]")},
                                    60ms));

    ChatViewModel engine;
    QStringList statusTexts;
    QList<qsizetype> transcriptSizes;
    connect(&engine, &ChatViewModel::streamReasoningTextChanged, this, [&] {
        statusTexts.append(engine.streamReasoningText());
        // Recorded at each status change, to show what the transcript held at that very moment.
        transcriptSizes.append(engine.messages().size());
    });
    int appends = 0;
    connect(&engine, &ChatViewModel::messagesChanged, this, [&] { ++appends; });

    engine.performConversation({}, QStringLiteral("Say hello"), context());
    waitForIdleAfterReply(engine, 1);

    const QString thinking = QStringLiteral("Thinking\u2026");
    // Status and error messages start a new line, whereas reasoning deltas are joined on as they
    // come, hence "LookingStep one. ". Content deltas cause no change here, so eight events give
    // only six texts, counting the opening one and the final clearing.
    QCOMPARE(statusTexts, (QStringList{thinking, thinking + "\nLooking", thinking + "\nLookingStep one. ",
                                       thinking + "\nLookingStep one. Step two.",
                                       thinking + "\nLookingStep one. Step two.\nError: slow model", QString()}));
    // Nothing of the reply reaches the transcript while it streams.
    QCOMPARE(transcriptSizes, (QList<qsizetype>{0, 0, 0, 0, 0, 0}));
    QCOMPARE(appends, 1);
    QVERIFY(!engine.messages().first().isCurrentUser);
    QCOMPARE(textOf(engine.messages().first()), QStringLiteral("Hello world"));
}

void tst_ChatViewModel::replyTickets_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QStringList>("titles");

    // The JSON stands in a fence with prose around it. Only its "reply" field is shown; "Sure."
    // and "Bye." disappear. One ticket has a main file and no attachments, the other the reverse,
    // so neither field is required.
    const QString fenced = QStringLiteral(
        "Sure.\n```json\n{\"reply\":\"Two tickets for you\",\"suggestedTickets\":["
        "{\"title\":\"Add login\",\"summary\":\"Build the login form\",\"priority\":\"high\",\"mainFile\":\"Login.swift\"},"
        "{\"title\":\"Fix crash\",\"summary\":\"Guard the nil\",\"priority\":\"low\",\"attachments\":[\"App.swift\"]}]}\n```\nBye.");
    QTest::newRow("fenced tickets") << fenced << "Two tickets for you" << QStringList{"Add login", "Fix crash"};

    // The second ticket lacks a priority. One bad element voids the whole block: the reply is
    // shown raw, fence included, and the valid first ticket is not offered either.
    const QString malformed = QStringLiteral(
        "```json\n{\"reply\":\"One is broken\",\"suggestedTickets\":["
        "{\"title\":\"Add login\",\"summary\":\"Build it\",\"priority\":\"high\"},"
        "{\"title\":\"No priority\",\"summary\":\"Oops\"}]}\n```");
    QTest::newRow("malformed element") << malformed << malformed << QStringList();
    // The spaces at both ends must survive, since a reply without tickets is shown exactly as it
    // came.
    QTest::newRow("plain text") << "  Just text. " << "  Just text. " << QStringList();
}

void tst_ChatViewModel::replyTickets()
{
    QFETCH(QString, reply);
    QFETCH(QString, shown);
    QFETCH(QStringList, titles);

    m_backend.enqueueReply(QStringLiteral("POST"), streamRoute, BackendReply::stream({{streamOf(reply), 0ms}}));
    ChatViewModel engine;
    engine.performConversation({}, QStringLiteral("Plan the work"), context());
    waitForIdleAfterReply(engine, 1);

    QCOMPARE(textOf(engine.messages().first()), shown);
    QStringList pending;
    for (const SuggestedTicket &ticket : engine.pendingSuggestedTickets())
        pending.append(ticket.title);
    QCOMPARE(pending, titles);
    QCOMPARE(engine.showingPendingTicketsSheet(), !titles.isEmpty());
    const auto turns = storedTurns(m_project);
    QCOMPARE(turns.size(), 2);
    // The store receives the text as shown, not the raw JSON, so a later history carries the
    // readable reply.
    QCOMPARE(turns.last()->message(), shown);
}

void tst_ChatViewModel::failedRequestPostsConversationError()
{
    // The request itself is refused here, unlike the error event inside a running stream, which
    // the turn outlives.
    m_backend.enqueueReply(QStringLiteral("POST"), streamRoute, BackendReply::json(500, R"({"error":"down"})"));
    ChatViewModel engine;
    engine.performConversation({}, QStringLiteral("Hello?"), context());
    waitForIdleAfterReply(engine, 1);

    const Message &notice = engine.messages().first();
    QVERIFY(!notice.isCurrentUser);
    QVERIFY2(textOf(notice).startsWith(QLatin1String("Conversation error: ")), qPrintable(textOf(notice)));
    // Something must follow the prefix, so that the user is told a reason and not merely that it
    // failed.
    QVERIFY(textOf(notice).size() > QStringLiteral("Conversation error: ").size());
    QVERIFY(engine.streamReasoningText().isEmpty());
    // Only the question is stored; the notice is no turn of the conversation.
    const auto turns = storedTurns(m_project);
    QCOMPARE(turns.size(), 1);
    QCOMPARE(turns.first()->role(), QStringLiteral("user"));
}

void tst_ChatViewModel::failedTurnSaveIsReportedAndWrittenLater()
{
    // Taken while the container is open; the raw SQL below changes the same database file behind
    // its back.
    const QString storePath = m_container->path();
    const QString saveFailed = QStringLiteral("Failed to save conversation message: ");
    // One engine for both blocks, so its transcript grows from 1 to 2 replies. Each block has a
    // console capture of its own, which keeps the failures of the first out of the second.
    ChatViewModel engine;
    {
        // The table is gone while the first turn is saved: both its saves fail.
        QVERIFY(runRawSql(storePath, QStringLiteral("ALTER TABLE LLMConversationMessage RENAME TO Broken")));
        Console::Capture console;
        engine.performConversation({}, QStringLiteral("Lost turn"), context());
        waitForIdleAfterReply(engine, 1);
        QStringList failures;
        for (const QString &line : console.lines()) {
            if (line.startsWith(saveFailed))
                failures.append(line);
        }
        // One failure for the question and one for the reply. The turn itself still completes,
        // because a failed save does not stop the conversation.
        QCOMPARE(failures.size(), 2);
        QVERIFY2(failures.first().size() > saveFailed.size(), qPrintable(failures.first()));
    }
    {
        QVERIFY(runRawSql(storePath, QStringLiteral("ALTER TABLE Broken RENAME TO LLMConversationMessage")));
        Console::Capture console;
        engine.performConversation({}, QStringLiteral("Kept turn"), context());
        waitForIdleAfterReply(engine, 2);
        for (const QString &line : console.lines())
            QVERIFY2(!line.startsWith(saveFailed), qPrintable(line));
    }
    // The turns that could not be stored stayed pending and went in with the
    // first save that could write them, in the order they were made.
    const QList<LLMConversationMessage *> turns = storedTurns(m_project);
    // Both lost turns and both new ones. Had the failed turns been dropped there would be two; had
    // they been inserted again on each save there would be more than four.
    QCOMPARE(turns.size(), 4);
    QCOMPARE(turns.at(0)->message(), QStringLiteral("Lost turn"));
    QCOMPARE(turns.at(0)->role(), QStringLiteral("user"));
    QCOMPARE(turns.at(1)->role(), QStringLiteral("assistant"));
    QCOMPARE(turns.at(2)->message(), QStringLiteral("Kept turn"));
    QCOMPARE(turns.at(3)->role(), QStringLiteral("assistant"));
}

void tst_ChatViewModel::cancelDropsTheLateReply()
{
    // The status text stays at "Hmm" until the completion event some 400 ms later, which leaves
    // the polling wait below time to see it and to cancel in mid-stream.
    m_backend.enqueueReply(QStringLiteral("POST"), streamRoute,
                           scripted({llmEvent("reasoning", "delta", "Hmm"), llmEvent("content", "delta", "Late"),
                                     llmEvent("complete"), sseEvent("[DONE]")},
                                    200ms));
    // Created before the request goes out, so that it is there to note the end of the stream.
    FinishedReplies finished;
    ChatViewModel engine;
    engine.performConversation({}, QStringLiteral("Take your time"), context());
    QTRY_COMPARE_WITH_TIMEOUT(engine.streamReasoningText(), QStringLiteral("Thinking\u2026Hmm"), waitMs);

    engine.cancelCurrentRequest(context());
    // Checked without waiting: the notice is posted and the state cleared before
    // cancelCurrentRequest returns.
    QCOMPARE(engine.messages().size(), 1);
    QCOMPARE(textOf(engine.messages().first()), QStringLiteral("Request cancelled."));
    QVERIFY(!engine.isProcessingAI());
    QVERIFY(!engine.hasCurrentAIRequest());
    QVERIFY(engine.streamReasoningText().isEmpty());

    // Once the stream has ended, cut short or read to its end, and what it
    // delivered had its turns: the late reply is neither shown nor stored.
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() > 0, waitMs);
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
    QCOMPARE(engine.messages().size(), 1);
    QVERIFY(engine.streamReasoningText().isEmpty());
    const auto turns = storedTurns(m_project);
    // The question was stored when the turn began and stays; the cancel notice, like an error
    // notice, is not stored as a turn.
    QCOMPARE(turns.size(), 1);
    QCOMPARE(turns.first()->role(), QStringLiteral("user"));
}

void tst_ChatViewModel::replacedRequestDoesNotTouchTheNewOne()
{
    // The timing makes the two streams overlap. Even if left open, the first ends about 600 ms
    // after its start, while the second sends its completion event only 1000 ms after its own
    // start. The second is therefore still running when the first one's end is checked.
    m_backend.enqueueReply(QStringLiteral("POST"), streamRoute,
                           scripted({llmEvent("reasoning", "delta", "first"), llmEvent("reasoning", "delta", " more"),
                                     llmEvent("content", "delta", "First reply"), llmEvent("complete"), sseEvent("[DONE]")},
                                    150ms));
    m_backend.enqueueReply(QStringLiteral("POST"), streamRoute,
                           scripted({llmEvent("reasoning", "delta", "second"), llmEvent("content", "delta", "Second reply"),
                                     llmEvent("complete"), sseEvent("[DONE]")},
                                    500ms));
    FinishedReplies finished;
    ChatViewModel engine;
    engine.performConversation({}, QStringLiteral("one"), context());
    QTRY_COMPARE_WITH_TIMEOUT(engine.streamReasoningText(), QStringLiteral("Thinking\u2026first"), waitMs);
    // Sent while the first is still streaming, with no cancel in between: starting a conversation
    // is itself what replaces the running one.
    engine.performConversation({}, QStringLiteral("two"), context());
    QTRY_COMPARE_WITH_TIMEOUT(engine.streamReasoningText(), QStringLiteral("Thinking\u2026second"), waitMs);

    // Once the first stream has ended (closed now, or, left open, past its
    // last event) and what it queued has run, the second runs on untouched.
    QTRY_VERIFY_WITH_TIMEOUT(finished.count(streamRoute) >= 1, waitMs);
    QVERIFY(test::waitForQueuedCalls());
    QVERIFY(engine.isProcessingAI());
    QVERIFY(engine.hasCurrentAIRequest());
    // " more" from the first stream must not turn up in this text, nor may the end of that stream
    // clear it.
    QCOMPARE(engine.streamReasoningText(), QStringLiteral("Thinking\u2026second"));
    // Being replaced is silent: no "Request cancelled." appears, unlike after an explicit cancel.
    QVERIFY(engine.messages().isEmpty());

    waitForIdleAfterReply(engine, 1);
    QCOMPARE(textOf(engine.messages().first()), QStringLiteral("Second reply"));
    // Both streams must have ended before the last checks, so that nothing can still arrive that
    // would add a message or a turn.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(streamRoute), 2, waitMs);
    QVERIFY(test::waitForQueuedCalls());
    QCOMPARE(engine.messages().size(), 1);
    QStringList stored;
    for (const LLMConversationMessage *turn : storedTurns(m_project))
        stored.append(turn->role() + ":" + turn->message());
    // The first question stays stored although its reply was dropped, so the history can hold two
    // user turns in a row.
    QCOMPARE(stored, (QStringList{"user:one", "user:two", "assistant:Second reply"}));
}

void tst_ChatViewModel::stoppedTurnClosesItsSilentStream_data()
{
    QTest::addColumn<bool>("replace");
    QTest::newRow("cancelled") << false;
    QTest::newRow("replaced") << true;
}

void tst_ChatViewModel::stoppedTurnClosesItsSilentStream()
{
    QFETCH(bool, replace);
    // One event, then nothing for half a minute.
    m_backend.enqueueReply(QStringLiteral("POST"), streamRoute,
                           scripted({llmEvent("reasoning", "delta", "Hmm"), llmEvent("complete")}, 30s));
    // Used only by the row that replaces the request. It ends without the "[DONE]" marker, and the
    // turn must complete all the same.
    m_backend.enqueueReply(QStringLiteral("POST"), streamRoute,
                           scripted({llmEvent("content", "delta", "Second reply"), llmEvent("complete")}, 0ms));
    FinishedReplies finished;

    ChatViewModel engine;
    engine.performConversation({}, QStringLiteral("Take your time"), context());
    QTRY_COMPARE_WITH_TIMEOUT(engine.streamReasoningText(), QStringLiteral("Thinking\u2026Hmm"), waitMs);
    // No error may be on record yet; otherwise the cancellation looked for below could stem from
    // something other than the stop.
    QVERIFY(finished.errors().isEmpty());
    if (replace)
        engine.performConversation({}, QStringLiteral("two"), context());
    else
        engine.cancelCurrentRequest(context());

    // The connection is closed now, not when the server speaks again.
    QTRY_VERIFY_WITH_TIMEOUT(finished.errors().contains(QNetworkReply::OperationCanceledError), 5000);
    if (replace) {
        waitForIdleAfterReply(engine, 1);
        QCOMPARE(textOf(engine.messages().first()), QStringLiteral("Second reply"));
    } else {
        QCOMPARE(engine.messages().size(), 1);
        QCOMPARE(textOf(engine.messages().first()), QStringLiteral("Request cancelled."));
        QVERIFY(!engine.hasCurrentAIRequest());
    }
}

// The class with Q_OBJECT is defined in this .cpp and not in a header, so the generated moc code
// has to be included here, after the class, for the test to link.
DOVERAZ_TEST_MAIN(tst_ChatViewModel)
#include "tst_ChatViewModel.moc"
