/*
 * Runs the cloud LLM client against a test backend and checks the requests it posts and how it
 * turns replies into updates, a final text or an exception. The tests share one backend, one
 * stored token and a base URL that the client keeps once formed, so setup has to put these in
 * place before the first call. A test may queue a reply for a path before calling; without one,
 * the backend's own echo or edit answer comes back. Results are then compared with the recorded
 * updates, the recorded requests or the error caught.
 */
#include "Doveraz/App/NetworkError.h"
#include "Doveraz/App/WebService.h"
#include "Doveraz/LLM/SseLineReader.h"
#include "Platform/Network/TransportError.h"
#include "Doveraz/LLM/CloudLLMService.h"
#include "Doveraz/LLM/GenericLLMService.h"
#include "Doveraz/LLM/LLMProviderError.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/CancelledError.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Keychain/InMemoryCredentialStore.h"
#include "support/TestBackend.h"
#include "LLM/StreamUpdateText.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"
#include "support/routes/LlmRoutes.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

using namespace doveraz;
using namespace doveraz::test;
using namespace std::chrono_literals;

// Qt Test accepts a custom type as a data column only when it is declared as a metatype, and
// howTheBodyEndsDecidesTheOutcome passes whole replies in its rows. The macro specialises a Qt
// template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(doveraz::test::BackendReply)

namespace {

// Written to the credential store during setup and expected back in the Authorization header.
const QString sessionToken = QStringLiteral("session-token-for-tests");

// Keeps updates in order of arrival as short texts, where the prefix gives the kind: s: for
// status, r: for reasoning, c: for content, e: for error, and done for completion.
struct Recorder
{
    QStringList updates;
    QString content;   // the content deltas, joined
    // The returned handler captures this, so the Recorder must stay alive and in place until the
    // call has finished.
    CloudStreamUpdateHandler handler()
    {
        return [this](const CloudStreamEventKind &update) {
            updates.append(test::updateText(update));
            if (update.kind() == CloudStreamEventKind::Case::content)
                content += update.text();
        };
    }
};

// The fixed system message comes first and the given text second; the expected JSON in
// everyOperationPostsItsBody_data repeats exactly this pair, so the two must change together.
QList<ChatGPTMessage> question(const QString &text)
{
    return {{QStringLiteral("Be brief."), QStringLiteral("system")}, {text, QStringLiteral("user")}};
}

} // namespace

// Qt Test runs the private slots in the order declared here, and a slot ending in _data supplies
// the rows for the slot of the same name without that ending.
class tst_CloudLLMService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void streamedChatDeliversReasoningThenContent();
    void everyOperationPostsItsBody_data();
    void everyOperationPostsItsBody();
    void readsEventsAcrossChosenChunks();
    void reportsAnErrorEventAndStillCompletes();
    void failsOnAnErrorStatusBeforeAnyUpdate();
    void semanticEditSendsFilePairsAndDecodesTheResult();
    void semanticEditFailures_data();
    void semanticEditFailures();
    void baseURLIsKeptOnceFormed();
    void cancelEndsASilentStreamAtOnce_data();
    void cancelEndsASilentStreamAtOnce();
    void howTheBodyEndsDecidesTheOutcome_data();
    void howTheBodyEndsDecidesTheOutcome();

private:
    // One backend serves the whole run, so its address stays valid for the base URL that the
    // client has kept.
    TestBackend m_backend;
};

void tst_CloudLLMService::initTestCase()
{
    // The order matters. The backend is started before its address is read, the setting is written
    // before the kept base URL is dropped, and the token write is awaited before the store becomes
    // the shared one.
    m_backend.start();
    UserDefaults::standard().setValue(QStringLiteral("backendBaseURL"), m_backend.baseUrl());
    CloudLLMService::resetBaseURLForTesting();
    auto store = std::make_shared<InMemoryCredentialStore>();
    test::waitFor(store->write(QStringLiteral("authToken"), sessionToken));
    CredentialStore::setShared(store);
}

// Qt Test calls this before each test function and before each data row, so checks such as
// "exactly one request" count the current row alone.
void tst_CloudLLMService::init()
{
    m_backend.reset();
}

void tst_CloudLLMService::streamedChatDeliversReasoningThenContent()
{
    Recorder recorder;
    GenericLLMService service(std::make_shared<CloudLLMService>());
    const QString result =
        test::waitFor(service.chatStream(QStringLiteral("gemini-3.1-pro-preview"), question("Hi there, model"), recorder.handler()));

    QCOMPARE(result, QStringLiteral("Echo: Hi there, model"));
    // The returned text is the content deltas joined; status and reasoning reach the handler but
    // stay out of the result.
    QCOMPARE(result, recorder.content);
    QCOMPARE(recorder.updates.first(), QStringLiteral("s:Thinking"));
    QCOMPARE(recorder.updates.at(1), QStringLiteral("r:Reading the request."));
    // Only the prefix is checked, because the test does not fix how the answer is cut into content
    // deltas.
    QVERIFY(recorder.updates.at(2).startsWith(QLatin1String("c:")));
    QCOMPARE(recorder.updates.last(), QStringLiteral("done"));

    const auto request = m_backend.lastRequest("POST", "/llm/chat/stream");
    QVERIFY(request);
    QCOMPARE(request->header("Authorization"), QStringLiteral("Bearer ") + sessionToken);
    QCOMPARE(request->header("Content-Type"), QStringLiteral("application/json"));
}

void tst_CloudLLMService::everyOperationPostsItsBody_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");

    // The body that question("Q") should produce, shared by the three rows. The summary row
    // differs by having no model.
    const QByteArray messages = R"([{"content":"Be brief.","role":"system"},{"content":"Q","role":"user"}])";
    // The explicit QByteArray is needed because Qt Test stores a bare string literal as QString,
    // which would not match the column's type.
    QTest::newRow("summarize") << "summarize" << "/llm/summary" << QByteArray(R"({"messages":)" + messages + "}");
    QTest::newRow("chat") << "chat" << "/llm/chat" << QByteArray(R"({"messages":)" + messages + R"(,"model":"m-1"})");
    QTest::newRow("chatStream") << "chatStream" << "/llm/chat/stream"
                                << QByteArray(R"({"messages":)" + messages + R"(,"model":"m-1"})");
}

void tst_CloudLLMService::everyOperationPostsItsBody()
{
    QFETCH(QString, operation);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);

    // Calls the service directly, without GenericLLMService around it. The streaming branch passes
    // an empty handler, so a caller that wants just the final text need not supply one.
    CloudLLMService service;
    QString result;
    if (operation == QLatin1String("summarize"))
        result = test::waitFor(service.summarize(question("Q")));
    else if (operation == QLatin1String("chat"))
        result = test::waitFor(service.chat(QStringLiteral("m-1"), question("Q")));
    else
        result = test::waitFor(service.chatStream(QStringLiteral("m-1"), question("Q"), CloudStreamUpdateHandler()));

    QCOMPARE(result, QStringLiteral("Echo: Q"));
    QCOMPARE(m_backend.requests().size(), 1);
    const RecordedRequest request = m_backend.requests().first();
    QCOMPARE(request.method, QStringLiteral("POST"));
    QCOMPARE(request.path, path);
    // Both sides are parsed first, so key order and spacing in the posted body do not matter.
    QCOMPARE(parseJson(request.body), parseJson(body));
}

void tst_CloudLLMService::readsEventsAcrossChosenChunks()
{
    // A CRLF cut between its two bytes, a character cut inside its UTF-8 bytes,
    // an event cut inside its JSON, and a keepalive in between.
    const QByteArray first = "data: {\"type\":\"reasoning\",\"delta\":\"plan\"}\r\n\r\n";
    // Holds a two-byte and a three-byte character, so that a cut can fall after the first byte of
    // one and after the second byte of the other. Decoding each chunk on its own would damage
    // both.
    const QByteArray second = "data: {\"type\":\"content\",\"delta\":\"caf\xC3\xA9 \xE2\x86\x92\"}\r\n";
    // Here lines end in a bare CR or a bare LF, and no blank line separates the data lines, so
    // each data line has to count as an event by itself. The last event follows [DONE] and must
    // not be delivered.
    const QByteArray third = ": keepalive\r\rdata: {\"type\":\"content\",\"delta\":\" ok\"}\ndata: [DONE]\n"
                             "data: {\"type\":\"content\",\"delta\":\"after the end\"}\n";
    const QByteArray body = first + second + third;
    // Offsets into the joined body. The first part has 45 bytes with its first CR at index 41, so
    // this cut is at 42, between CR and LF. The next two are 45 + 37 = 82 and 45 + 41 = 86.
    const qsizetype crlf = first.indexOf('\r') + 1;
    const qsizetype insideE9 = first.size() + second.indexOf("\xC3") + 1;
    const qsizetype insideArrow = first.size() + second.indexOf("\xE2") + 2;
    // The second part has 46 bytes, so this is 45 + 46 + 30 = 121. Thirty bytes into the third
    // part are 13 for the keepalive and its two CRs, 6 for "data: " and 11 of JSON, which ends the
    // chunk just after {"type":"co.
    const qsizetype insideJson = first.size() + second.size() + 30;
    m_backend.enqueueReply("POST", "/llm/chat/stream",
                           BackendReply::stream(chunksAt(body, {crlf, insideE9, insideArrow, insideJson}, 20ms)));

    Recorder recorder;
    const QString result = test::waitFor(CloudLLMService().chatStream("m", question("Q"), recorder.handler()));
    // There is no done entry: that update stems from a complete event, while [DONE] ends the
    // stream without one.
    QCOMPARE(recorder.updates, (QStringList{"r:plan", QString::fromUtf8("c:caf\xC3\xA9 \xE2\x86\x92"), "c: ok"}));
    QCOMPARE(result, QString::fromUtf8("caf\xC3\xA9 \xE2\x86\x92 ok"));
}

void tst_CloudLLMService::reportsAnErrorEventAndStillCompletes()
{
    // The error event sits between two content events to show that it is passed on as an update,
    // does not throw and does not stop the reading. The final text joins the content on both sides
    // of it.
    const QByteArray body = llmEvent("content", "delta", "Part one. ") + llmEvent("error", "message", "Upstream model overloaded")
                            + llmEvent("content", "delta", "Part two.") + llmEvent("complete");   // no end marker
    m_backend.enqueueReply("POST", "/llm/chat/stream", BackendReply::stream(chunksAt(body, {body.size() / 2}, 10ms)));

    Recorder recorder;
    const QString result = test::waitFor(CloudLLMService().chatStream("m", question("Q"), recorder.handler()));
    QCOMPARE(recorder.updates,
             (QStringList{"c:Part one. ", "e:Upstream model overloaded", "c:Part two.", "done"}));
    QCOMPARE(result, QStringLiteral("Part one. Part two."));
}

// An HTTP error status fails the call with the status code and the body kept word for word, and
// the handler is not called at all.
void tst_CloudLLMService::failsOnAnErrorStatusBeforeAnyUpdate()
{
    m_backend.enqueueReply("POST", "/llm/chat/stream", BackendReply::json(401, R"({"error":"session expired"})"));

    Recorder recorder;
    try {
        test::waitFor(CloudLLMService().chatStream("m", question("Q"), recorder.handler()));
        QFAIL("the call succeeded");
    } catch (const NetworkError &error) {
        QCOMPARE(error.kind(), NetworkError::Kind::invalidResponse);
        QCOMPARE(error.statusCode(), 401);
        QCOMPARE(error.body(), QStringLiteral(R"({"error":"session expired"})"));
    }
    QVERIFY(recorder.updates.isEmpty());
}

void tst_CloudLLMService::semanticEditSendsFilePairsAndDecodesTheResult()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto writeFile = [&dir](const QString &name, const QByteArray &data) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(data);
    };
    writeFile("Main View.swift", "struct MainView {}\n");
    // These bytes are not valid UTF-8, so the file exists but cannot be read as text.
    writeFile("binary.dat", "\xFF\xFE\x00\x01");
    const QUrl main = fileUrl(dir.filePath("Main View.swift"));
    const QUrl missing = fileUrl(dir.filePath("Missing.swift"));
    const QUrl binary = fileUrl(dir.filePath("binary.dat"));

    Recorder recorder;
    // The list names main twice and includes a file that does not exist, which tests the removal
    // of duplicates and the handling of unreadable files in one call.
    const SemanticEditResult result = test::waitFor(CloudLLMService().semanticEditStream(
        "m", "Add a title", "struct MainView {}\n", {main, missing, main, binary}, std::nullopt, recorder.handler()));

    const auto request = m_backend.lastRequest("POST", "/llm/edit/stream");
    QVERIFY(request);
    const Json body = parseJson(request->body);
    // The key is left out entirely when no error context is given, rather than sent as null.
    QVERIFY(!body.contains("errorContext"));
    QCOMPARE(body.at("composedMessage"), Json("Add a title"));
    QCOMPARE(body.at("selectedText"), Json("struct MainView {}\n"));
    const Json &files = body.at("files");
    // Four URLs with one repeated leave three files, and the array is flat: URL, text, URL, text.
    // Three pairs make six entries, which the loop below reads two at a time.
    QCOMPARE(files.size(), std::size_t(6));   // one pair per distinct file
    QMap<QString, QString> pairs;
    for (std::size_t i = 0; i < files.size(); i += 2)
        pairs.insert(QString::fromStdString(files[i].get<std::string>()), QString::fromStdString(files[i + 1].get<std::string>()));
    QCOMPARE(pairs.value(urlString(main)), QStringLiteral("struct MainView {}\n"));
    // Files are named by their encoded URL in the request, so the space in the name becomes %20.
    QVERIFY(urlString(main).contains(QLatin1String("Main%20View.swift")));
    // The "absent" default tells a missing key from an empty text: an unreadable file must still
    // be listed, with nothing as its content.
    QCOMPARE(pairs.value(urlString(missing), "absent"), QString());
    QCOMPARE(pairs.value(urlString(binary), "absent"), QString());

    // The answer is keyed by plain file name, unlike the request, which uses URLs.
    QCOMPARE(result.value("Main View.swift"), QStringLiteral("struct MainView {}\n// Add a title\n"));
    QCOMPARE(result.value("summary"), QStringLiteral("Edited 3 files"));
    QVERIFY(recorder.updates.contains("r:Planning the edit."));

    // With build errors of an earlier attempt, and no files at all.
    test::waitFor(CloudLLMService().semanticEditStream("m", "Fix", "", {}, QStringLiteral("error: x"), CloudStreamUpdateHandler()));
    const Json retry = parseJson(m_backend.lastRequest("POST", "/llm/edit/stream")->body);
    // With a context given the key does appear, and an empty file list is sent as an empty array
    // instead of being dropped.
    QCOMPARE(retry.at("errorContext"), Json("error: x"));
    QCOMPARE(retry.at("files"), Json::array());
}

void tst_CloudLLMService::semanticEditFailures_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("failure");   // "empty", "json" or "" for none

    QTest::newRow("keepalives only") << QByteArray(": keepalive\n\n\n: keepalive\ndata: [DONE]\n") << "empty";
    // The code fence is not stripped from the answer, so the text fails to parse as JSON.
    QTest::newRow("fenced answer")
        << QByteArray(llmEvent("content", "delta", "```json\n{\"a.swift\":\"x\"}\n```") + sseEvent("[DONE]")) << "json";
    QTest::newRow("values that are not texts")
        << QByteArray(llmEvent("content", "delta", "{\"a.swift\":1}") + sseEvent("[DONE]")) << "json";
    // The object is split over two deltas and parses only once they are joined. The row also has
    // no end marker, so the clean end of the body completes it.
    QTest::newRow("null summary stays as no text")
        << QByteArray(llmEvent("content", "delta", "{\"a.swift\":\"let a = 1\",") + llmEvent("content", "delta", "\"summary\":null}"))
        << "";
}

void tst_CloudLLMService::semanticEditFailures()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, failure);
    m_backend.enqueueReply("POST", "/llm/edit/stream", BackendReply::stream({{stream, 0ms}}));

    // Stays empty when the call succeeds, which is what the row with an empty failure expects;
    // each catch branch below sets its own name.
    QString failed;
    SemanticEditResult result;
    try {
        result = test::waitFor(CloudLLMService().semanticEditStream("m", "c", "s", {}, std::nullopt, CloudStreamUpdateHandler()));
    } catch (const LLMProviderError &error) {
        QCOMPARE(error.description(), QStringLiteral("Empty response from cloud stream"));
        failed = QStringLiteral("empty");
    } catch (const JsonError &) {
        failed = QStringLiteral("json");
    }
    QCOMPARE(failed, failure);
    if (failure.isEmpty()) {
        QCOMPARE(result.size(), 2);
        QCOMPARE(result.value("a.swift"), QStringLiteral("let a = 1"));
        // Checked apart from the value, so that a null in the answer is seen to keep its key and
        // is not mistaken for a key that was left out.
        QVERIFY(result.contains("summary"));
        QCOMPARE(result.value("summary"), std::nullopt);
    }
}

void tst_CloudLLMService::baseURLIsKeptOnceFormed()
{
    const QUrl formed = CloudLLMService::baseURL();
    QCOMPARE(urlString(formed), m_backend.baseUrl() + QStringLiteral("/llm"));
    // Changing the setting has no effect while a formed URL is kept, which is why setup has to
    // reset it after writing the setting.
    UserDefaults::standard().setValue(QStringLiteral("backendBaseURL"), QStringLiteral("not a url"));
    QCOMPARE(CloudLLMService::baseURL(), formed);

    // An unusable setting fails the call, and nothing is kept.
    CloudLLMService::resetBaseURLForTesting();
    try {
        test::waitFor(CloudLLMService().chat("m", question("Q")));
        QFAIL("the call succeeded");
    } catch (const NetworkError &error) {
        QCOMPARE(error.kind(), NetworkError::Kind::invalidURL);
    }
    // Putting the setting right is enough, with no second reset, because the failed attempt kept
    // nothing. This also leaves a working base URL for the tests that run afterwards.
    UserDefaults::standard().setValue(QStringLiteral("backendBaseURL"), m_backend.baseUrl());
    QCOMPARE(CloudLLMService::baseURL(), formed);
    // The unusable address was rejected before anything was sent to the backend.
    QVERIFY(m_backend.requests().isEmpty());
}

void tst_CloudLLMService::cancelEndsASilentStreamAtOnce_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("cancelFirst");
    QTest::newRow("chat stream") << "chatStream" << false;
    QTest::newRow("edit stream") << "semanticEditStream" << false;
    QTest::newRow("cancelled before the call") << "chatStream" << true;
}

void tst_CloudLLMService::cancelEndsASilentStreamAtOnce()
{
    QFETCH(QString, operation);
    QFETCH(bool, cancelFirst);
    const QString path = operation == QLatin1String("chatStream") ? "/llm/chat/stream" : "/llm/edit/stream";
    // One event, then the server says nothing for half a minute.
    m_backend.enqueueReply("POST", path,
                           BackendReply::stream({{llmEvent("reasoning", "delta", "thinking"), 0ms},
                                                 {llmEvent("content", "delta", "{}") + sseEvent("[DONE]"), 30s}}));

    CancellationToken cancellation;
    if (cancelFirst)
        cancellation.cancel();
    QStringList updates;
    // Cancelled from the event loop while the reader waits for the next bytes.
    const CloudStreamUpdateHandler onUpdate = [&updates, cancellation](const CloudStreamEventKind &update) {
        updates.append(test::updateText(update));
        QTimer::singleShot(20ms, [cancellation] { cancellation.cancel(); });
    };
    GenericLLMService service(std::make_shared<CloudLLMService>());
    QElapsedTimer clock;
    clock.start();
    try {
        if (operation == QLatin1String("chatStream"))
            test::waitFor(service.chatStream("m", question("Q"), onUpdate, cancellation));
        else
            test::waitFor(service.semanticEditStream("m", "c", "s", {}, std::nullopt, onUpdate, cancellation));
        QFAIL("the call succeeded");
    } catch (const CancelledError &) {
    }
    // The bound lies far above the 20 ms timer and far below the 30 s wait for the second chunk,
    // so passing means that the cancellation, not the server, ended the call.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    // A token cancelled beforehand stops the call before any request goes out. Otherwise exactly
    // one request is expected, so a cancelled stream is not tried again.
    if (cancelFirst) {
        QVERIFY(updates.isEmpty());
        QVERIFY(m_backend.requests().isEmpty());
    } else {
        QCOMPARE(updates, QStringList{"r:thinking"});
        QCOMPARE(m_backend.requests().size(), 1);
    }
}

// A body that ends cleanly without the end marker is a finished reply; one
// the transport cuts short of its length, one that keeps the line open for
// ever and one that sends nothing but keep-alive lines are not. (A chunked
// body closed before its last chunk is not a row: Qt 6.4 reports it as
// RemoteHostClosedError only when it has read the body before it sees the
// close; when the close comes with the last bytes, as it mostly does from
// the test backend, the reply ends exactly as a clean one does: no error,
// the same signals in the same order, nothing left to read.)
void tst_CloudLLMService::howTheBodyEndsDecidesTheOutcome_data()
{
    QTest::addColumn<BackendReply>("reply");
    QTest::addColumn<QString>("failure");   // empty: the call succeeds with "Hello"
    const QByteArray hello = llmEvent("content", "delta", "Hel") + llmEvent("content", "delta", "lo");
    QTest::newRow("clean end without [DONE]") << BackendReply::stream({{hello, 0ms}}) << QString();

    // The declared length is 100 bytes more than what is sent. Both deltas arrive intact, yet the
    // call must fail instead of returning "Hello" as if it were whole.
    BackendReply shortOfLength = BackendReply::stream({{hello, 0ms}});
    shortOfLength.declaredLength = hello.size() + 100;
    shortOfLength.cutBeforeEnd = true;
    QTest::newRow("Content-Length not reached") << shortOfLength << "TransportError";

    // Each line comes 50 ms after the last, 1000 times, or about 50 s in all. The gaps are far
    // shorter than the 500 ms idle limit set for these rows, so the deadline can pass only if such
    // lines do not restart it.
    QTest::newRow("keep-alive lines only") << BackendReply::stream({{": keepalive\n\n", 50ms, 1000}})
                                           << "deadline";
    // Lines that are data but carry no text keep a stream open no longer.
    QTest::newRow("empty events only") << BackendReply::stream({{"data: {}\n\n", 50ms, 1000}}) << "deadline";
    // A status does carry a message for the user, but it does not count as progress of the answer
    // either.
    QTest::newRow("status events only")
        << BackendReply::stream({{llmEvent("status", "message", "Thinking"), 50ms, 1000}}) << "deadline";
    QTest::newRow("empty deltas only")
        << BackendReply::stream({{llmEvent("content", "delta", ""), 50ms, 1000}}) << "deadline";
    // 64 KB pieces of answer, 8 MB in all, past a limit of 1 MB.
    QTest::newRow("more answer than the limit")
        << BackendReply::stream({{llmEvent("content", "delta", QString(64 * 1024, u'x')), 0ms, 128}}) << "tooLarge";
    // Repeating the piece 100 times gives about 100 MB without a single line break.
    QTest::newRow("a line that never ends") << BackendReply::stream({{QByteArray("data: ") + QByteArray(1024 * 1024, 'x'), 0ms, 100}})
                                            << "line";
}

void tst_CloudLLMService::howTheBodyEndsDecidesTheOutcome()
{
    QFETCH(BackendReply, reply);
    QFETCH(QString, failure);
    m_backend.enqueueReply("POST", "/llm/chat/stream", reply);
    // Each row tightens or loosens just the limit it is about; the others keep their defaults.
    StreamLimits limits;
    if (failure == QLatin1String("deadline"))
        limits.idle = 500ms;
    // At 64 KB a piece, about sixteen of the 128 pieces reach this limit, so the call should fail
    // long before the reply is complete.
    if (failure == QLatin1String("tooLarge"))
        limits.replyBytes = 1024 * 1024;
    // The line's own limit, not the body's: Qt may hand over more than a
    // line's worth at once.
    if (failure == QLatin1String("line"))
        limits.replyBytes = 1024 * 1024 * 1024;

    GenericLLMService service(std::make_shared<CloudLLMService>(limits));
    try {
        const QString text = test::waitFor(service.chatStream("m", question("Q"), {}));
        // Reaching this point in a row that expects a failure is itself an error, and the message
        // then names the failure that did not occur.
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(text, QStringLiteral("Hello"));
    } catch (const TransportError &error) {
        // The deadline and the size limit are both reported as a TransportError and differ in
        // their code. Any other TransportError is accepted only for the row with the unreached
        // length, so one in the "Hello" row fails the comparison.
        if (failure == QLatin1String("deadline"))
            QCOMPARE(error.networkError(), TransportError::deadlineExceededCode);
        else if (failure == QLatin1String("tooLarge"))
            QCOMPARE(error.networkError(), TransportError::replyTooLargeCode);
        else
            QCOMPARE(failure, QStringLiteral("TransportError"));
    } catch (const Error &error) {
        // The overlong line is reported by the line reader under its own domain, so this handler
        // takes it after the one for TransportError has been passed over.
        QCOMPARE(failure, QStringLiteral("line"));
        QCOMPARE(error.domain(), QStringLiteral("Doveraz.SseLineReader"));
    }
}

// The .moc include below is needed because a class with Q_OBJECT is defined in this source file
// and not in a header; without it the meta-object code would be missing at link time.
DOVERAZ_TEST_MAIN(tst_CloudLLMService)
#include "tst_CloudLLMService.moc"
