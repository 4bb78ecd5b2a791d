/*
 * Tests the streaming calls of ChatGPTService against a test backend: delivery of deltas, the
 * final response, failures, limits and cancellation. A typical test queues a scripted reply, or
 * lets the backend echo the input, then waits for streamResponse() and compares the returned
 * response or the thrown error with the texts the delta handler collected. The API key and the
 * base URL are process-wide settings, so a test that changes them calls resetForTesting() to make
 * the change count and puts them back. Deltas may arrive after the call has returned, which is why
 * most comparisons of delivered text retry.
 */
#include "Doveraz/App/NetworkError.h"
#include "Doveraz/App/WebService.h"
#include "Platform/Foundation/Json.h"
#include "Doveraz/LLM/ChatGPTService.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/CancelledError.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Keychain/InMemoryCredentialStore.h"
#include "Platform/Network/TransportError.h"
#include "support/TestBackend.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"
#include "support/routes/LlmRoutes.h"
#include "support/routes/Routes.h"

#include <QFile>
#include <QThread>

using namespace doveraz;
using namespace doveraz::test;
using namespace std::chrono_literals;

// Lets a list of chunks be a column of the data tables below. The macro has to stand outside any
// namespace and before the first addColumn() that uses the type.
Q_DECLARE_METATYPE(QList<doveraz::test::BackendChunk>)

namespace {

// The key and the session token are different texts, so a test can tell which of the two ended up
// in a request or on the console.
const QByteArray apiKey = "sk-test-key-0123456789";
const QString sessionToken = QStringLiteral("backend-session-token");

ResponsesAPIRequest requestFor(const QString &text)
{
    ResponsesAPIRequest request;
    request.model = QStringLiteral("gpt-5.2");
    request.input = {{text, QStringLiteral("user")}};
    return request;
}

// One event that ends a stream with success. The id goes into the JSON as it is, so it must not
// hold quotes or backslashes.
QByteArray completed(const QByteArray &id)
{
    return sseEvent(R"({"type":"response.completed","response":{"id":")" + id + R"(","object":"response"}})");
}

// One event that carries a piece of the answer. The text is not escaped either, so a quote,
// backslash or line break in it would make the JSON invalid.
QByteArray delta(const QByteArray &text)
{
    return sseEvent(R"({"type":"response.output_text.delta","delta":")" + text + R"("})");
}

// Collects what a call delivers, in order of arrival, and notes whether each delivery ran on the
// GUI thread.
struct Deliveries
{
    QStringList texts;
    bool allOnGuiThread = true;

    ChatGPTService::DeltaHandler handler()
    {
        // The handler keeps a pointer to this object, so the object must stay in place for as long
        // as a delivery can still run.
        return [this](QString text) -> QCoro::Task<> {
            // Once false it stays false, so a single delivery on another thread is enough to fail
            // the check.
            allOnGuiThread = allOnGuiThread && QThread::currentThread() == qApp->thread();
            texts.append(text);
            co_return;
        };
    }
};

} // namespace

// Qt Test runs the slot with the _data suffix first and then the test of the same name once for
// each row. initTestCase() runs once before them all, init() and cleanup() around each row.
class tst_ChatGPTService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void deliversDeltasInOrderOnTheGuiThread_data();
    void deliversDeltasInOrderOnTheGuiThread();
    void endsAsTheBackendScriptsIt_data();
    void endsAsTheBackendScriptsIt();
    void sendsItsOwnKeyAndAStreamedRequest();
    void readsDataLinesAsTheApiWritesThem();
    void returnsTheLastCompletedResponse();
    void completedEventCarriesTheUsageOfTodaysApi_data();
    void completedEventCarriesTheUsageOfTodaysApi();
    void replaysARecordedStream_data();
    void replaysARecordedStream();
    void failsWithTheFailureTheApiReports_data();
    void failsWithTheFailureTheApiReports();
    void failsWhenTheStreamClosesWithoutCompletion_data();
    void failsWhenTheStreamClosesWithoutCompletion();
    void describesAnHttpErrorOnTheConsole_data();
    void describesAnHttpErrorOnTheConsole();
    void emptyKeySendsNothing();
    void unusableEndpointSendsNothing_data();
    void unusableEndpointSendsNothing();
    void cancellationEndsTheRead();
    void joinsTheDeltasOfOneTurn();
    void aStreamPastItsLimitsFails_data();
    void aStreamPastItsLimitsFails();

private:
    // One server for the whole run. Tests that expect an empty request list count on the reset in
    // init(), as the tests before them do send requests.
    TestBackend m_backend;
};

void tst_ChatGPTService::initTestCase()
{
    // The backend has to run before its baseUrl() goes into the settings, and the settings have to
    // stand before resetForTesting(), so that the next call reads the new ones.
    m_backend.start();
    qputenv("OPENAI_API_KEY", apiKey);
    UserDefaults::standard().setValue(QStringLiteral("responsesBaseURL"), m_backend.baseUrl());
    UserDefaults::standard().setValue(QStringLiteral("backendBaseURL"), m_backend.baseUrl());
    ChatGPTService::resetForTesting();
    auto store = std::make_shared<InMemoryCredentialStore>();
    // A session token is present in the shared store during the tests; without it, the check that
    // it is never sent to the API would prove nothing.
    test::waitFor(store->write(QStringLiteral("authToken"), sessionToken));
    CredentialStore::setShared(store);
}

void tst_ChatGPTService::init()
{
    m_backend.reset();
}

void tst_ChatGPTService::cleanup()
{
    // Deliveries still queued belong to the finished test.
    QCoreApplication::processEvents();
}

void tst_ChatGPTService::deliversDeltasInOrderOnTheGuiThread_data()
{
    QTest::addColumn<bool>("summaryAsked");
    QTest::addColumn<QString>("delivered");
    // The backend streams a reasoning summary only when the request asks for one, as the API does.
    QTest::newRow("reasoning summary asked") << true << "Thinking.Echo: Design a blog, a long one";
    // Differs from the row above just by the missing "Thinking.", the summary text that is
    // delivered ahead of the answer.
    QTest::newRow("no summary asked") << false << "Echo: Design a blog, a long one";
}

void tst_ChatGPTService::deliversDeltasInOrderOnTheGuiThread()
{
    QFETCH(bool, summaryAsked);
    QFETCH(QString, delivered);
    ResponsesAPIRequest request = requestFor("Design a blog, a long one");
    if (summaryAsked)
        request.reasoning = ResponsesAPIRequest::Reasoning{ResponsesAPIRequest::Reasoning::ReasoningEffort::high,
                                                           QStringLiteral("auto")};
    Deliveries deliveries;
    const ResponsesAPIResponse response = test::waitFor(ChatGPTService::streamResponse(request, deliveries.handler()));

    QCOMPARE(response.id, QStringLiteral("resp_1"));
    QCOMPARE(response.status, QStringLiteral("completed"));
    // The same for both rows: the summary reaches the handler but is no part of the response's
    // text.
    QCOMPARE(response.extractedText(), QStringLiteral("Echo: Design a blog, a long one"));
    // Retries because deliveries may still be queued when the call returns. The texts are joined
    // first, since the number of pieces is not fixed.
    QTRY_COMPARE(deliveries.texts.join(QString()), delivered);
    QVERIFY(deliveries.allOnGuiThread);
}

void tst_ChatGPTService::endsAsTheBackendScriptsIt_data()
{
    QTest::addColumn<QString>("marker");
    QTest::addColumn<int>("kind");   // -1: completes
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("response.failed")
        << QString::fromLatin1(responsesMarker::failed) << int(ChatGPTService::ResponseFailure::Kind::failed)
        << "server_error"
        << "An error occurred while processing your request. You can retry your request, or contact us through our "
           "help center at help.openai.com if the error persists.";
    QTest::newRow("response.incomplete")
        << QString::fromLatin1(responsesMarker::incomplete) << int(ChatGPTService::ResponseFailure::Kind::incomplete)
        << "max_output_tokens" << "The response is incomplete: max_output_tokens.";
    QTest::newRow("error event") << QString::fromLatin1(responsesMarker::errorEvent)
                                 << int(ChatGPTService::ResponseFailure::Kind::errorEvent) << "rate_limit_exceeded"
                                 << "Rate limit reached for requests. Please try again in 20ms.";
    // No failure is expected here, so code and message stay empty and are not compared.
    QTest::newRow("end marker after response.completed")
        << QString::fromLatin1(responsesMarker::doneMarker) << -1 << QString() << QString();
}

void tst_ChatGPTService::endsAsTheBackendScriptsIt()
{
    QFETCH(QString, marker);
    QFETCH(int, kind);
    QFETCH(QString, code);
    QFETCH(QString, message);
    // No reply is queued in this test: the marker inside the user's text tells the backend how to
    // end the stream. The failing rows all expect the delta "Echo: Tell me re", which ends two
    // letters into the marker, so their markers must begin with "re".
    const QString input = QStringLiteral("Tell me ") + marker;
    Deliveries deliveries;
    try {
        const ResponsesAPIResponse response = test::waitFor(ChatGPTService::streamResponse(requestFor(input), deliveries.handler()));
        // Catches a row that scripts a failure but completes all the same, as its kind is not -1.
        QCOMPARE(kind, -1);
        QCOMPARE(response.extractedText(), QStringLiteral("Echo: ") + input);
        QTRY_COMPARE(deliveries.texts.join(QString()), QStringLiteral("Echo: ") + input);
    } catch (const ChatGPTService::ResponseFailure &error) {
        QCOMPARE(int(error.kind()), kind);
        QCOMPARE(error.apiCode(), code);
        QCOMPARE(error.description(), message);
        // The one delta sent before the failure stays delivered.
        QTRY_COMPARE(deliveries.texts, QStringList{QStringLiteral("Echo: Tell me re")});
    }
}

void tst_ChatGPTService::sendsItsOwnKeyAndAStreamedRequest()
{
    ResponsesAPIRequest request = requestFor("Q");
    // Both flags are the opposite of what must go out: the body checked below has stream true and
    // background false, whatever the caller set.
    request.stream = false;
    request.background = true;
    Console::Capture console;
    // An empty handler is accepted; the call still runs to its completed response.
    test::waitFor(ChatGPTService::streamResponse(request, ChatGPTService::DeltaHandler()));

    const auto sent = m_backend.lastRequest("POST", "/v1/responses");
    // Stops the test here if no such request came in, since sent is dereferenced from here on.
    QVERIFY(sent);
    // Counted by hand because a lookup by name shows one value: a second Authorization header with
    // the session token would go unnoticed. Names are compared without regard to case, as HTTP
    // header names have none.
    int authorizations = 0;
    for (const auto &[name, value] : sent->headers) {
        if (name.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0) {
            ++authorizations;
            QVERIFY(!value.contains(sessionToken));
        }
    }
    QCOMPARE(authorizations, 1);
    QCOMPARE(sent->header("Authorization"), QStringLiteral("Bearer ") + QString::fromLatin1(apiKey));
    QCOMPARE(sent->header("Accept"), QStringLiteral("text/event-stream"));
    const Json body = parseJson(sent->body);
    QCOMPARE(body.at("stream"), Json(true));
    QCOMPARE(body.at("background"), Json(false));
    QCOMPARE(body.at("input"), Json::parse(R"([{"content":"Q","role":"user"}])"));
    for (const QString &line : console.lines())
        QVERIFY(!line.contains(QString::fromLatin1(apiKey)) && !line.contains(sessionToken));
}

void tst_ChatGPTService::readsDataLinesAsTheApiWritesThem()
{
    // The expected "abcde" comes from these lines: "a" has no space after "data:" and ends in
    // CRLF, "b" has spaces around the line, "c" is reasoning text, and "d" and "e" are content
    // parts whose type is matched in any letter case. Passed over are "DATA:" in capitals, the
    // comment, the empty texts, the image part, the response.error event and the line that is not
    // JSON. Nothing after [DONE] is delivered.
    const QByteArray body =
        "event: response.output_text.delta\r\n"
        "data:{\"type\":\"response.output_text.delta\",\"delta\":\"a\"}\r\n\r\n"
        "   data:   {\"type\":\"response.output_text.delta\",\"delta\":\"b\"}   \n\n"
        "DATA: {\"type\":\"response.output_text.delta\",\"delta\":\"capitals\"}\n"
        ": a comment\n"
        "data: {\"type\":\"response.output_text.delta\",\"delta\":\"\"}\n"
        "data: {\"type\":\"response.reasoning.delta\",\"reasoning\":{\"text\":\"c\"}}\n"
        "data: {\"type\":\"response.reasoning.delta\",\"reasoning\":{\"text\":\"\"}}\n"
        "data: {\"content\":[{\"type\":\"OUTPUT_TEXT\",\"text\":\"d\"},{\"type\":\"image\",\"text\":\"no\"},"
        "{\"type\":\"Reasoning\",\"text\":\"e\"}]}\n"
        "data: {\"type\":\"response.error\",\"error\":{\"code\":500,\"message\":\"x\"}}\n"
        "data: not json\n" + completed("r1") + "data: [DONE]   \n" + delta("after the end");
    // The cuts fall within lines, so the reader has to put them together again: offset 40 is just
    // behind the first "data:", 41 one byte further, behind the brace, and 150 right before the
    // "b".
    m_backend.enqueueReply("POST", "/v1/responses", BackendReply::stream(chunksAt(body, {5, 40, 41, 150}, 5ms)));

    Deliveries deliveries;
    const ResponsesAPIResponse response = test::waitFor(ChatGPTService::streamResponse(requestFor("Q"), deliveries.handler()));
    QCOMPARE(response.id, QStringLiteral("r1"));
    QTRY_COMPARE(deliveries.texts.join(QString()), QStringLiteral("abcde"));
}

void tst_ChatGPTService::returnsTheLastCompletedResponse()
{
    // A bare response object decodes as an event without a type, so it never
    // replaces the final response: the last completed one stands.
    const QByteArray body = delta("x") + completed("first") + delta("y") + completed("second")
                            + sseEvent(R"({"id":"bare","object":"response"})") + sseEvent("[DONE]");
    // Half the body ends inside the event for "y", so "x" and "y" become complete in different
    // pieces, 10 ms apart. That matters because deltas that arrive together may be joined into one
    // delivery, and two are compared below.
    m_backend.enqueueReply("POST", "/v1/responses", BackendReply::stream(chunksAt(body, {body.size() / 2}, 10ms)));

    Deliveries deliveries;
    const ResponsesAPIResponse response = test::waitFor(ChatGPTService::streamResponse(requestFor("Q"), deliveries.handler()));
    QCOMPARE(response.id, QStringLiteral("second"));
    QTRY_COMPARE(deliveries.texts, (QStringList{"x", "y"}));
}

namespace {

// Reads the stream fixture from the directory that DOVERAZ_TEST_DATA names. A missing file ends
// the whole run through qFatal, so it cannot pass for an empty stream.
QByteArray recordedStream()
{
    QFile file(qEnvironmentVariable("DOVERAZ_TEST_DATA") + QStringLiteral("/fixtures/responses-stream.txt"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture responses-stream.txt");
    return file.readAll();
}

// The body in pieces ending after each occurrence of separator (empty: one byte each).
QList<BackendChunk> piecesAfter(const QByteArray &body, const QByteArray &separator)
{
    QList<BackendChunk> chunks;
    qsizetype start = 0;
    while (start < body.size()) {
        // For "a\n\nb" and the separator "\n\n" the first end is 1, moved to 3 to keep the
        // separator with its piece, which gives "a\n\n". The next search finds nothing, returns -1
        // and takes the rest, "b". An empty separator has size 0, so each piece is one byte and
        // the loop still moves on.
        qsizetype end = separator.isEmpty() ? start + 1 : body.indexOf(separator, start);
        end = end < 0 ? body.size() : std::min(body.size(), end + separator.size());
        chunks.append({body.mid(start, end - start), 0ms});
        start = end;
    }
    return chunks;
}

} // namespace

// The usage of "response.completed" as the API's current types require it,
// in the test backend's streams and in the recorded one.
void tst_ChatGPTService::completedEventCarriesTheUsageOfTodaysApi_data()
{
    QTest::addColumn<bool>("recorded");
    QTest::newRow("test backend") << false;
    QTest::newRow("recorded fixture") << true;
}

void tst_ChatGPTService::completedEventCarriesTheUsageOfTodaysApi()
{
    QFETCH(bool, recorded);
    QByteArray body = recordedStream();
    if (!recorded) {
        ResponsesAPIRequest request = requestFor("Q");
        // Set by hand, because this request goes through WebService directly and not through
        // ChatGPTService, which would turn streaming on itself.
        request.stream = true;
        HTTPHeaders headers;
        headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer sk-test"));
        WebService::Body requestBody = WebService::AnyEncodable(request.toJson());
        // The raw bytes are needed here, as streamResponse() hands out just the decoded response.
        auto stream = test::waitFor(WebService::shared().stream(QUrl(m_backend.baseUrl() + "/v1/responses"),
                                                                HTTPMethod::POST, headers, std::move(requestBody)));
        body = test::waitFor(stream->readToEnd(16 * 1024 * 1024));
    }
    int completed = 0;
    for (const QByteArray &line : body.split('\n')) {
        // Takes just the data lines that hold a JSON object, so event lines, blank lines and an
        // end marker are skipped. The prefix tested is seven characters long, but mid(6) drops six
        // and so keeps the opening brace.
        if (!line.startsWith("data: {"))
            continue;
        const Json event = parseJson(line.mid(6));
        if (event["type"] != "response.completed")
            continue;
        ++completed;
        const Json &details = event["response"]["usage"]["input_tokens_details"];
        QVERIFY(details.contains("cached_tokens"));
        QVERIFY(details.contains("cache_write_tokens"));
    }
    // Exactly one completed event must have been seen; without this check a stream that has none
    // would pass, as the loop would verify nothing.
    QCOMPARE(completed, 1);
}

void tst_ChatGPTService::replaysARecordedStream_data()
{
    // A stream as the API sends it: event lines, sequence numbers, a
    // reasoning item streamed as its summary, no end marker.
    QTest::addColumn<QList<BackendChunk>>("chunks");
    const QByteArray body = recordedStream();
    QTest::newRow("whole") << QList<BackendChunk>{{body, 0ms}};
    QTest::newRow("event by event") << piecesAfter(body, "\n\n");
    QTest::newRow("line by line") << piecesAfter(body, "\n");
    // One byte per piece puts a split at every position, also within the blank line between two
    // events and within any character of several bytes.
    QTest::newRow("byte by byte") << piecesAfter(body, {});
}

void tst_ChatGPTService::replaysARecordedStream()
{
    QFETCH(QList<BackendChunk>, chunks);
    m_backend.enqueueReply("POST", "/v1/responses", BackendReply::stream(chunks));
    Deliveries deliveries;
    const ResponsesAPIResponse response = test::waitFor(ChatGPTService::streamResponse(requestFor("Q"), deliveries.handler()));
    // Id, text and deliveries must come out the same for all rows, however the body is cut.
    QCOMPARE(response.id, QStringLiteral("resp_0a1b2c3d"));
    QCOMPARE(response.status, QStringLiteral("completed"));
    // The reasoning item's own text is no part of the answer.
    QCOMPARE(response.extractedText(), QStringLiteral(R"({"models":[{"name":"Post","fields":[]}]})"));
    QTRY_COMPARE(deliveries.texts.join(QString()),
                 QStringLiteral(R"(**Planning** the models first.{"models":[{"name":"Post","fields":[]}]})"));
}

void tst_ChatGPTService::failsWithTheFailureTheApiReports_data()
{
    QTest::addColumn<QByteArray>("end");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("response.failed")
        << responsesEvent("response.failed",
                          R"({"type":"response.failed","sequence_number":3,"response":{"id":"r","object":"response",)"
                          R"("status":"failed","error":{"code":"server_error","message":"The server had an error."}}})")
        << int(ChatGPTService::ResponseFailure::Kind::failed) << "server_error" << "The server had an error.";
    // This event has no error object: the code is the reason in incomplete_details, and the
    // message is a sentence built around that reason.
    QTest::newRow("response.incomplete")
        << responsesEvent("response.incomplete",
                          R"({"type":"response.incomplete","sequence_number":3,"response":{"id":"r","object":"response",)"
                          R"("status":"incomplete","incomplete_details":{"reason":"max_output_tokens"}}})")
        << int(ChatGPTService::ResponseFailure::Kind::incomplete) << "max_output_tokens"
        << "The response is incomplete: max_output_tokens.";
    QTest::newRow("error event")
        << responsesEvent("error", R"({"type":"error","sequence_number":3,"code":"rate_limit_exceeded",)"
                                   R"("message":"Rate limit reached.","param":null})")
        << int(ChatGPTService::ResponseFailure::Kind::errorEvent) << "rate_limit_exceeded" << "Rate limit reached.";
    // The code may come as a number in the JSON; it is still reported as text, "503".
    QTest::newRow("error event with an integer code")
        << responsesEvent("error", R"({"type":"error","code":503,"message":"Unavailable."})")
        << int(ChatGPTService::ResponseFailure::Kind::errorEvent) << "503" << "Unavailable.";
}

void tst_ChatGPTService::failsWithTheFailureTheApiReports()
{
    QFETCH(QByteArray, end);
    QFETCH(int, kind);
    QFETCH(QString, code);
    QFETCH(QString, message);
    // A completed event follows the failure. If the service read on past the failure, the call
    // would succeed and reach the QFAIL below.
    const QByteArray body = delta("partial") + end + completed("never read");
    m_backend.enqueueReply("POST", "/v1/responses", BackendReply::stream(chunksAt(body, {body.size() / 2})));
    Deliveries deliveries;
    try {
        test::waitFor(ChatGPTService::streamResponse(requestFor("Q"), deliveries.handler()));
        QFAIL("the call succeeded");
    } catch (const ChatGPTService::ResponseFailure &error) {
        QCOMPARE(int(error.kind()), kind);
        QCOMPARE(error.apiCode(), code);
        QCOMPARE(error.description(), message);
    }
    // What came before the failure stays delivered.
    QTRY_COMPARE(deliveries.texts, QStringList{"partial"});
}

void tst_ChatGPTService::failsWhenTheStreamClosesWithoutCompletion_data()
{
    QTest::addColumn<QByteArray>("body");
    // The end marker alone is no success: without a completed event the call fails. The explicit
    // QByteArray gives the value the type of the column even where + yields a string builder
    // expression.
    QTest::newRow("deltas then the end marker") << QByteArray(delta("x") + sseEvent("[DONE]"));
    QTest::newRow("deltas then the end of the body") << delta("x");
    // A completed event whose response has no id does not count as a completion.
    QTest::newRow("completed response without id")
        << QByteArray(sseEvent(R"({"type":"response.completed","response":{"object":"response"}})") + sseEvent("[DONE]"));
    // Reading stops at the end marker, so the completion behind it comes too late.
    QTest::newRow("completed after the end marker") << QByteArray(sseEvent("[DONE]") + completed("late"));
}

void tst_ChatGPTService::failsWhenTheStreamClosesWithoutCompletion()
{
    QFETCH(QByteArray, body);
    m_backend.enqueueReply("POST", "/v1/responses", BackendReply::stream({{body, 0ms}}));
    try {
        test::waitFor(ChatGPTService::streamResponse(requestFor("Q"), ChatGPTService::DeltaHandler()));
        QFAIL("the call succeeded");
    } catch (const ChatGPTService::ServiceError &error) {
        QCOMPARE(error.kind(), ChatGPTService::ServiceError::Kind::streamClosedWithoutCompletion);
        QCOMPARE(error.description(), QStringLiteral("The server closed the stream before sending a completion event."));
    }
}

void tst_ChatGPTService::describesAnHttpErrorOnTheConsole_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("told");   // what the caller's error says
    QTest::addColumn<QString>("apiCode");

    // The body quotes the very key the service sends, so the row can check that it is replaced by
    // [redacted] both on the console and in the caller's error.
    const QByteArray openAIError = R"({"error":{"message":"Incorrect API key provided: )" + apiKey
                                   + R"(.","type":"invalid_request_error","param":null,"code":"invalid_api_key"}})";
    QTest::newRow("OpenAI error body, the key quoted in it")
        << 401 << openAIError
        << QStringList{"🚨 OpenAI HTTP error", "Status: 401",
                       R"(Body: {"error":{"message":"Incorrect API key provided: [redacted].","type":"invalid_request_error","param":null,"code":"invalid_api_key"}})",
                       QStringLiteral("Parsed OpenAI error: invalid_request_error \u2013 Incorrect API key provided: [redacted].")}
        << "Incorrect API key provided: [redacted]." << "invalid_api_key";
    // A body that is not an OpenAI error gives no "Parsed" line. The caller's message is then made
    // from the status and the body, and the code is the status number.
    QTest::newRow("other body") << 401 << QByteArray("Bad gateway")
                                << QStringList{"🚨 OpenAI HTTP error", "Status: 401", "Body: Bad gateway"}
                                << "The server answered 401 Unauthorized: Bad gateway" << "401";
    // Without a type the console says "unknown", and without a code the status number, 429, takes
    // its place.
    QTest::newRow("error without type")
        << 429 << QByteArray(R"({"error":{"message":"Slow down"}})")
        << QStringList{"🚨 OpenAI HTTP error", "Status: 429", R"(Body: {"error":{"message":"Slow down"}})",
                       QStringLiteral("Parsed OpenAI error: unknown \u2013 Slow down")}
        << "Slow down" << "429";
    // These two bytes are not valid UTF-8, so the body appears neither on the console nor in the
    // message.
    QTest::newRow("body that is not UTF-8") << 500 << QByteArray("\xFF\xFE") << QStringList{"🚨 OpenAI HTTP error", "Status: 500"}
                                            << "The server answered 500 Internal Server Error" << "500";
    // Longer texts are cut to 299 characters and an ellipsis, 300 in all. Body and message are cut
    // separately: the message is found although the JSON shown on the console breaks off, so it
    // must be parsed from the whole body.
    const QByteArray longBody = R"({"error":{"message":")" + QByteArray(2000, 'x') + R"(","type":"server_error"}})";
    QTest::newRow("long body cut")
        << 500 << longBody
        << QStringList{"🚨 OpenAI HTTP error", "Status: 500",
                       QStringLiteral("Body: ") + QString::fromLatin1(longBody.left(299)) + QChar(0x2026),
                       QStringLiteral("Parsed OpenAI error: server_error \u2013 ") + QString(299, u'x') + QChar(0x2026)}
        << QString(299, u'x') + QChar(0x2026) << "500";
}

void tst_ChatGPTService::describesAnHttpErrorOnTheConsole()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, lines);
    QFETCH(QString, told);
    QFETCH(QString, apiCode);
    m_backend.enqueueReply("POST", "/v1/responses", BackendReply::json(status, body));

    Console::Capture console;
    try {
        test::waitFor(ChatGPTService::streamResponse(requestFor("Q"), ChatGPTService::DeltaHandler()));
        QFAIL("the call succeeded");
    } catch (const ChatGPTService::ResponseFailure &error) {
        QCOMPARE(error.kind(), ChatGPTService::ResponseFailure::Kind::httpError);
        QCOMPARE(error.description(), told);
        QCOMPARE(error.apiCode(), apiCode);
    }
    // Compares the complete list, so an additional or missing console line fails the row as well.
    QCOMPARE(console.lines(), lines);
}

void tst_ChatGPTService::emptyKeySendsNothing()
{
    // A variable that is set but empty counts as a missing key. The reset is needed because the
    // key read by an earlier test would otherwise still be in use.
    qputenv("OPENAI_API_KEY", "");
    ChatGPTService::resetForTesting();
    try {
        test::waitFor(ChatGPTService::streamResponse(requestFor("Q"), ChatGPTService::DeltaHandler()));
        QFAIL("the call succeeded");
    } catch (const ChatGPTService::ServiceError &error) {
        QCOMPARE(error.kind(), ChatGPTService::ServiceError::Kind::missingAPIKey);
        QCOMPARE(error.description(), QStringLiteral("Missing OpenAI API key. Set the OPENAI_API_KEY environment variable."));
    }
    // The call has to fail before any request goes out, not on the backend's answer.
    QVERIFY(m_backend.requests().isEmpty());

    // Read once per process: a key set later is not seen until the test-only reset.
    qputenv("OPENAI_API_KEY", apiKey);
    QCOMPARE(ChatGPTService::apiKey(), std::nullopt);
    // Also gives the key back to the tests that follow.
    ChatGPTService::resetForTesting();
    QCOMPARE(ChatGPTService::apiKey(), QString::fromLatin1(apiKey));
}

void tst_ChatGPTService::unusableEndpointSendsNothing_data()
{
    QTest::addColumn<QString>("baseURL");
    // Tells which of two error types the row expects: TransportError for a well-formed address
    // without encryption, NetworkError for one that makes no usable URL.
    QTest::addColumn<bool>("refusedInTheClear");   // else not a URL
    QTest::newRow("not a URL") << "api openai com" << false;
    QTest::newRow("with a query") << "https://api.example.com?x=1" << false;
    QTest::newRow("plain http to another machine") << "http://192.0.2.1" << true;
}

void tst_ChatGPTService::unusableEndpointSendsNothing()
{
    QFETCH(QString, baseURL);
    QFETCH(bool, refusedInTheClear);
    UserDefaults::standard().setValue(QStringLiteral("responsesBaseURL"), baseURL);
    ChatGPTService::resetForTesting();
    // The test macros return from the function when a check fails, so the restore sits in a guard
    // that runs on every way out. It resets the service too, or the unusable address could stay in
    // effect for later tests.
    const auto restore = qScopeGuard([this] {
        UserDefaults::standard().setValue(QStringLiteral("responsesBaseURL"), m_backend.baseUrl());
        ChatGPTService::resetForTesting();
    });

    try {
        test::waitFor(ChatGPTService::streamResponse(requestFor("Q"), ChatGPTService::DeltaHandler()));
        QFAIL("the call succeeded");
    } catch (const NetworkError &error) {
        // Each handler checks the flag first, so an error of the other type fails the row instead
        // of passing unnoticed.
        QVERIFY(!refusedInTheClear);
        QCOMPARE(error.kind(), NetworkError::Kind::invalidURL);
    } catch (const TransportError &error) {
        QVERIFY(refusedInTheClear);
        QCOMPARE(error.networkError(), TransportError::secureConnectionRequired);
    }
    QVERIFY(m_backend.requests().isEmpty());
}

void tst_ChatGPTService::cancellationEndsTheRead()
{
    // The first delta arrives; the rest would come much later.
    m_backend.enqueueReply("POST", "/v1/responses",
                           BackendReply::stream({{delta("first"), 0ms}, {completed("never"), 10s}}));
    CancellationToken cancellation;
    Deliveries deliveries;
    // Cancels from inside the first delivery, while the stream is still open and its completed
    // event is 10 seconds away. The call then has to end with CancelledError instead of a
    // response.
    const ChatGPTService::DeltaHandler cancelOnFirst = [&](QString text) -> QCoro::Task<> {
        deliveries.texts.append(text);
        cancellation.cancel();
        co_return;
    };
    QVERIFY_THROWS_EXCEPTION(CancelledError,
                             test::waitFor(ChatGPTService::streamResponse(requestFor("Q"), cancelOnFirst, cancellation)));
    // Needs no retry: the delivery itself triggers the cancellation, so its text is in the list
    // before the call throws.
    QCOMPARE(deliveries.texts, QStringList{"first"});
}

void tst_ChatGPTService::joinsTheDeltasOfOneTurn()
{
    // A thousand deltas in one piece of the body: not a thousand GUI tasks.
    QByteArray flood;
    QString sent;
    // Builds the expected text alongside the events, "0 1 2 " and so on, so a lost, doubled or
    // swapped delta shows in the comparison.
    for (int i = 0; i < 1000; ++i) {
        flood += delta(QByteArray::number(i) + ' ');
        sent += QString::number(i) + u' ';
    }
    m_backend.enqueueReply("POST", "/v1/responses", BackendReply::stream({{flood + completed("resp_9"), 0ms}}));
    Deliveries deliveries;
    test::waitFor(ChatGPTService::streamResponse(requestFor("Q"), deliveries.handler()));
    QTRY_COMPARE(deliveries.texts.join(QString()), sent);
    // The bound is well under 1000 but not 1, since the body may still reach the service in
    // several reads, each with a delivery of its own.
    QVERIFY2(deliveries.texts.size() < 50, qPrintable(QString::number(deliveries.texts.size())));
}

void tst_ChatGPTService::aStreamPastItsLimitsFails_data()
{
    // The third value of a chunk is how often it is sent: 128 times 64 KB makes the 8 MB below.
    // The empty rows send 1000 pieces 50 ms apart, so bytes keep coming far more often than the
    // idle limit of 500 ms, and just the lack of text can end the stream.
    QTest::addColumn<QList<BackendChunk>>("chunks");
    QTest::addColumn<int>("code");
    // Data lines without text do not keep the stream open past its idle limit.
    QTest::newRow("empty events") << QList<BackendChunk>{{sseEvent("{}"), 50ms, 1000}}
                                  << TransportError::deadlineExceededCode;
    QTest::newRow("empty deltas") << QList<BackendChunk>{{delta(""), 50ms, 1000}}
                                  << TransportError::deadlineExceededCode;
    // 64 KB deltas, 8 MB in all, past a limit of 1 MB.
    QTest::newRow("more text than the limit") << QList<BackendChunk>{{delta(QByteArray(64 * 1024, 'x')), 0ms, 128}}
                                              << TransportError::replyTooLargeCode;
}

void tst_ChatGPTService::aStreamPastItsLimitsFails()
{
    QFETCH(QList<BackendChunk>, chunks);
    QFETCH(int, code);
    m_backend.enqueueReply("POST", "/v1/responses", BackendReply::stream(chunks));
    try {
        // Both limits, 1 MB of data and 500 ms without text, apply to every row; the code in the
        // row tells which one has to end the stream.
        test::waitFor(ChatGPTService::streamResponse(requestFor("Q"), Deliveries().handler(), CancellationToken(),
                                                     StreamLimits{1024 * 1024, 500ms}));
        QFAIL("the call succeeded");
    } catch (const TransportError &error) {
        QCOMPARE(error.networkError(), code);
    }
}

DOVERAZ_TEST_MAIN(tst_ChatGPTService)
#include "tst_ChatGPTService.moc"
