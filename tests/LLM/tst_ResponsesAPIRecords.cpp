/*
 * Checks how the records exchanged with the Responses API are read from JSON and written to it,
 * and how the answer text is taken out of a response. Two builders at the top make responses in
 * memory. Two tables feed their rows to the slot of the same name, which compares a single outcome
 * per row. The other slots each set up their own record or JSON text and look at it field by
 * field. The class has no fields, so no slot depends on another having run first.
 */
#include "Doveraz/LLM/ChatGPTMessage.h"
#include "Doveraz/LLM/ChatResponseFormat.h"
#include "Doveraz/LLM/ModelListRequest.h"
#include "Doveraz/LLM/OpenAIAPIError.h"
#include "Doveraz/LLM/ResponsesAPIRequest.h"
#include "Doveraz/LLM/ResponsesAPIStreamEvent.h"
#include "support/JsonDecodes.h"
#include "support/TestMain.h"

using namespace doveraz;
using doveraz::test::decodes;

namespace {

using Decoder = bool (*)(const QByteArray &);

// Sets just id and object, the two fields a response cannot be decoded without.
// leavesAbsentFieldsOut relies on nothing more being set here, as it expects exactly these two
// keys in the written JSON.
ResponsesAPIResponse minimalResponse()
{
    ResponsesAPIResponse response;
    response.id = QStringLiteral("r");
    response.object = QStringLiteral("response");
    return response;
}

// Builds a response with one message item, in which each entry of partTexts becomes an output_text
// part; std::nullopt gives a part without text. An empty list still yields an item with empty
// content, so a caller that wants no output at all has to reset the field, as extractsText does.
ResponsesAPIResponse responseWith(std::optional<QString> outputText, QList<std::optional<QString>> partTexts)
{
    ResponsesAPIResponse response = minimalResponse();
    response.output_text = outputText;
    ResponsesAPIOutputMessage item;
    item.type = QStringLiteral("message");
    // The content is optional and has to hold a list before the loop appends through the arrow,
    // even when there is nothing to append.
    item.content = QList<ResponsesAPIContentPart>();
    for (const auto &text : partTexts)
        item.content->append({QStringLiteral("output_text"), text});
    response.output = QList<ResponsesAPIOutputMessage>{item};
    return response;
}

} // namespace

// Makes the function pointer type known to Qt's meta-type system, through which the table stores
// and fetches its cells. The macro specialises a Qt template, so it stands at global scope, after
// the anonymous namespace.
Q_DECLARE_METATYPE(Decoder)

class tst_ResponsesAPIRecords : public QObject
{
    Q_OBJECT

private slots:
    void chatMessageCodesBothKeys();
    // QtTest finds a table by name: the slot's own name followed by _data. Renaming one of the two
    // without the other leaves the slot without its rows.
    void decodesOrRejects_data();
    void decodesOrRejects();
    void readsAStreamEvent();
    void writesTheGeneratorsRequest();
    void leavesAbsentFieldsOut();
    void extractsText_data();
    void extractsText();
    void reasoningIsNoPartOfTheAnswer();
};

void tst_ResponsesAPIRecords::chatMessageCodesBothKeys()
{
    // Empty content is still written as "" and not dropped like an absent field. The initialiser
    // takes the content first and the role second.
    QCOMPARE(writeJson(ChatGPTMessage{"", "developer"}.toJson()), QByteArray(R"({"content":"","role":"developer"})"));
    QCOMPARE(decodeJsonText<ChatGPTMessage>(R"({"role":"user","content":"hi","extra":1})"),
             (ChatGPTMessage{"hi", "user"}));
}

// Each row carries its own decoder, a JSON text and whether decoding should succeed. As all
// instances of decodes share one function pointer type, a single table serves five record types.
void tst_ResponsesAPIRecords::decodesOrRejects_data()
{
    QTest::addColumn<Decoder>("decoder");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("decodable");

    const Decoder message = decodes<ChatGPTMessage>;
    const Decoder response = decodes<ResponsesAPIResponse>;
    const Decoder event = decodes<ResponsesAPIStreamEvent>;
    const Decoder reasoning = decodes<ResponsesAPIRequest::Reasoning>;
    const Decoder apiError = decodes<OpenAIAPIError>;

    QTest::newRow("message without role") << message << QByteArray(R"({"content":"x"})") << false;
    QTest::newRow("message with a number as content") << message << QByteArray(R"({"content":1,"role":"user"})") << false;
    QTest::newRow("response with id and object only") << response << QByteArray(R"({"id":"r","object":"response"})") << true;
    QTest::newRow("response without id") << response << QByteArray(R"({"object":"response"})") << false;
    QTest::newRow("response without object") << response << QByteArray(R"({"id":"r"})") << false;
    // For an optional field null counts as absent, so the response decodes without an error
    // object.
    QTest::newRow("response with null error") << response << QByteArray(R"({"id":"r","object":"o","error":null})") << true;
    // The API's codes are text; an integer still decodes.
    QTest::newRow("response error with a text code")
        << response << QByteArray(R"({"id":"r","object":"o","error":{"code":"server_error","message":"m"}})") << true;
    QTest::newRow("response error with an integer code")
        << response << QByteArray(R"({"id":"r","object":"o","error":{"code":429,"message":"m"}})") << true;
    // Being optional does not excuse a wrong type: created_at may be missing, as in the row with
    // id and object only, but as text it fails the whole response.
    QTest::newRow("response with a text created_at")
        << response << QByteArray(R"({"id":"r","object":"o","created_at":"today"})") << false;
    // An event has no required field, so even {} decodes.
    QTest::newRow("empty event") << event << QByteArray(R"({})") << true;
    QTest::newRow("event carrying a response with a text error code")
        << event << QByteArray(R"({"type":"response.completed","response":{"id":"r","object":"o","error":{"code":"x","message":"m"}}})")
        << true;
    // A failure inside a nested record fails the outer one. The event could do without a response,
    // but a response that is there must be complete.
    QTest::newRow("event whose response lacks id")
        << event << QByteArray(R"({"type":"response.completed","response":{"object":"o"}})") << false;
    QTest::newRow("effort high") << reasoning << QByteArray(R"({"effort":"high"})") << true;
    QTest::newRow("effort outside the set") << reasoning << QByteArray(R"({"effort":"extreme"})") << false;
    // The names of the efforts are matched with their case: "high" is accepted two rows up, "High"
    // is not.
    QTest::newRow("effort in capitals") << reasoning << QByteArray(R"({"effort":"High"})") << false;
    QTest::newRow("openai error") << apiError << QByteArray(R"({"error":{"message":"m","type":"t","code":"c","param":null}})") << true;
    QTest::newRow("openai error without error") << apiError << QByteArray(R"({"message":"m"})") << false;
    QTest::newRow("openai error without message") << apiError << QByteArray(R"({"error":{"type":"t"}})") << false;
    // Stricter than the error inside a response, where the integer 429 decodes: here an integer
    // code rejects the record.
    QTest::newRow("openai error with an integer code") << apiError << QByteArray(R"({"error":{"message":"m","code":401}})") << false;
}

void tst_ResponsesAPIRecords::decodesOrRejects()
{
    QFETCH(Decoder, decoder);
    QFETCH(QByteArray, json);
    QFETCH(bool, decodable);
    QCOMPARE(decoder(json), decodable);
}

void tst_ResponsesAPIRecords::readsAStreamEvent()
{
    const auto event = decodeJsonText<ResponsesAPIStreamEvent>(R"({
        "type": "response.completed", "sequence_number": 9,
        "response": {"id": "resp_1", "object": "response", "created_at": 1700000000, "status": "completed",
                     "output": [{"id": "m1", "type": "message", "role": "assistant",
                                 "content": [{"type": "output_text", "text": "{}", "annotations": []}]}]},
        "reasoning": {"type": "summary", "text": "why"}
    })");
    QCOMPARE(event.type, QStringLiteral("response.completed"));
    // QVERIFY leaves the slot when the response is missing, so the dereferences below are not
    // reached with an empty optional.
    QVERIFY(event.response);
    QCOMPARE(event.response->id, QStringLiteral("resp_1"));
    QCOMPARE(event.response->created_at, 1700000000);
    // The answer is itself JSON, but it stays plain text at this level: the two characters "{}",
    // not an object.
    QCOMPARE(event.response->output->at(0).content->at(0).text, QStringLiteral("{}"));
    QCOMPARE(event.reasoning->text, QStringLiteral("why"));
    QVERIFY(!event.delta && !event.error && !event.content);
}

void tst_ResponsesAPIRecords::writesTheGeneratorsRequest()
{
    ResponsesAPIRequest request;
    request.model = "gpt-5.2";
    request.input = {{"Describe", "user"}};
    // The schema passes through the JSON type here and must come out equal to the same call's
    // result when the written text field is compared below.
    const ChatResponseFormat format{"json_schema", JSON::fromJson(ModelListRequest::responseFormat(false))};
    request.text = format.json_schema;
    // The second member stays empty and is left out in writing, which is why the reasoning object
    // is expected to hold the effort alone.
    request.reasoning = ResponsesAPIRequest::Reasoning{ResponsesAPIRequest::Reasoning::ReasoningEffort::high, {}};
    request.background = false;
    request.stream = true;

    const Json json = request.toJson();
    // Six keys for the six fields set above: model, input, text, reasoning, background and stream.
    // An unset optional field written as null would raise the count. background is false and still
    // counts, as false is a value and not an absence.
    QCOMPARE(json.size(), std::size_t(6));
    QCOMPARE(json.at("reasoning"), Json::parse(R"({"effort":"high"})"));
    QCOMPARE(json.at("background"), Json(false));
    QCOMPARE(json.at("stream"), Json(true));
    QCOMPARE(json.at("input"), Json::parse(R"([{"content":"Describe","role":"user"}])"));
    QCOMPARE(json.at("text"), ModelListRequest::responseFormat(false));
    QCOMPARE(decodeJson<ResponsesAPIRequest>(json), request);
    QCOMPARE(decodeJson<ChatResponseFormat>(format.toJson()).json_schema, format.json_schema);
}

void tst_ResponsesAPIRecords::leavesAbsentFieldsOut()
{
    ResponsesAPIRequest request;
    request.model = QStringLiteral("m");
    // The input list is written even when empty, as [], while unset optional fields leave no key
    // behind.
    QCOMPARE(writeJson(request.toJson()), QByteArray(R"({"input":[],"model":"m"})"));
    QCOMPARE(writeJson(minimalResponse().toJson()), QByteArray(R"({"id":"r","object":"response"})"));
}

void tst_ResponsesAPIRecords::extractsText_data()
{
    QTest::addColumn<std::optional<QString>>("outputText");
    QTest::addColumn<bool>("hasOutput");
    QTest::addColumn<QList<std::optional<QString>>>("parts");
    QTest::addColumn<std::optional<QString>>("expected");
    using Texts = QList<std::optional<QString>>;
    using Text = std::optional<QString>;

    // A filled output_text is taken as it is and the parts are not looked at: "whole" wins over
    // "a".
    QTest::newRow("output_text wins") << Text("whole") << true << Texts{"a"} << Text("whole");
    // An empty output_text counts as missing, so the parts are used. Of "a", no text and "b" the
    // middle one adds no line, which gives "a\nb" and not "a\n\nb".
    QTest::newRow("empty output_text, parts joined, a part without text skipped")
        << Text("") << true << Texts{"a", std::nullopt, "b"} << Text("a\nb");
    // An empty text is still a text: "" and "b" joined by a line feed give "\nb".
    QTest::newRow("empty first text keeps its line") << Text("") << true << Texts{"", std::nullopt, "b"} << Text("\nb");
    // Without a single text the result is an empty optional, not an empty string.
    QTest::newRow("parts without texts") << Text() << true << Texts{std::nullopt} << Text();
    QTest::newRow("neither") << Text() << false << Texts{} << Text();
}

void tst_ResponsesAPIRecords::extractsText()
{
    QFETCH(std::optional<QString>, outputText);
    QFETCH(bool, hasOutput);
    QFETCH(QList<std::optional<QString>>, parts);
    QFETCH(std::optional<QString>, expected);

    ResponsesAPIResponse response = responseWith(outputText, parts);
    if (!hasOutput)
        response.output.reset();
    QCOMPARE(response.extractedText(), expected);
}

// The null string given as output_text counts as empty, so the answer has to come from the parts,
// which lets the item and part types decide.
void tst_ResponsesAPIRecords::reasoningIsNoPartOfTheAnswer()
{
    // Only the output_text parts of message items are the answer.
    ResponsesAPIResponse response = responseWith(QString(), {QStringLiteral("{\"a\":1}")});
    ResponsesAPIOutputMessage reasoning;
    reasoning.type = QStringLiteral("reasoning");
    // The second part has the right part type but sits in a reasoning item, so a check of the part
    // type alone would let "not this" through.
    reasoning.content = QList<ResponsesAPIContentPart>{{QStringLiteral("reasoning_text"), QStringLiteral("Thinking.")},
                                                       {QStringLiteral("output_text"), QStringLiteral("not this")}};
    // Put in front of the message, so that taking the first item, whatever its type, would fail
    // too.
    response.output->prepend(reasoning);
    // The last item is the message. A refusal part in it shows that the part type is checked as
    // well as the item type.
    response.output->last().content->append({QStringLiteral("refusal"), QStringLiteral("nor this")});
    QCOMPARE(response.extractedText(), QStringLiteral("{\"a\":1}"));
}

DOVERAZ_TEST_MAIN(tst_ResponsesAPIRecords)
#include "tst_ResponsesAPIRecords.moc"
