// Every wire record with a field table, read and written back: a text with
// every field set comes back byte for byte (a key misspelt on either side, or
// a field left out of the table, changes it), and a text with the required
// fields only comes back without the others (never as null).

#include "Doveraz/Account/CurrentUser.h"
#include "Doveraz/Account/LLMRequestEvent.h"
#include "Doveraz/App/ProjectDTO.h"
#include "Doveraz/Index/DoverazMasterConfig.h"
#include "Doveraz/LLM/CloudStreamEvent.h"
#include "Doveraz/LLM/ModelListRequest.h"
#include "Doveraz/LLM/OpenAIAPIError.h"
#include "Doveraz/LLM/ResponsesAPIRequest.h"
#include "Doveraz/LLM/ResponsesAPIStreamEvent.h"
#include "Doveraz/Tickets/TicketDTO.h"
#include "support/TestMain.h"

#include <functional>

using namespace doveraz;

namespace {

// Gives each record type the same plain signature, bytes in and bytes out, so that unrelated types
// can share one table. Record appears only in the return path, so it can't be deduced and has to
// be named explicitly, as the table below does.
template<typename Record>
QByteArray readAndWrite(const QByteArray &text)
{
    return writeJson(decodeJsonText<Record>(text).toJson());
}

// Maps the name in a row's "record" column to the round trip for that type. A new record needs an
// entry here as well as its rows, and the key must match the row's string exactly, since nothing
// ties the two together at compile time.
const QMap<QString, std::function<QByteArray(const QByteArray &)>> records{
    {"CurrentUser", readAndWrite<CurrentUser>},
    {"LLMRequestEvent", readAndWrite<LLMRequestEvent>},
    {"ProjectDTO", readAndWrite<ProjectDTO>},
    {"DoverazMasterConfig", readAndWrite<DoverazMasterConfig>},
    {"CloudStreamEvent", readAndWrite<CloudStreamEvent>},
    {"ModelListRequest", readAndWrite<ModelListRequest>},
    {"OpenAIAPIError", readAndWrite<OpenAIAPIError>},
    {"ResponsesAPIRequest", readAndWrite<ResponsesAPIRequest>},
    {"ResponsesAPIStreamEvent", readAndWrite<ResponsesAPIStreamEvent>},
    {"TicketDTO", readAndWrite<TicketDTO>},
};

} // namespace

class tst_WireRecords : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this slot with the test by its _data suffix and runs it first, so renaming one
    // means renaming the other.
    void readsAndWritesBack_data();
    void readsAndWritesBack();
};

// Because the comparison is by bytes, every text here is compact and lists its keys in
// alphabetical order at each level of nesting. A new row has to follow the same layout, or it
// fails even when the fields are right.
void tst_WireRecords::readsAndWritesBack_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("written");   // empty: the text itself

    // Spliced between raw strings: the piece before it ends with the opening quote of the value
    // and the piece after it starts with the closing one. The upper case letters must survive the
    // round trip too.
    const QByteArray id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    QTest::newRow("user, every field")
        << "CurrentUser"
        << QByteArray(R"({"createdAt":"2024-05-01T12:30:00Z","email":"a@b.c","hasConfirmedEmail":true,"id":")" + id
                      + R"(","updatedAt":"2024-05-02T08:00:00Z","username":"ann"})")
        << QByteArray();
    // Covers both ways a field can be missing: email and id are null, createdAt and updatedAt
    // aren't there at all. None of the four may appear in the output.
    QTest::newRow("user, required only, nulls read as absent")
        << "CurrentUser" << QByteArray(R"({"email":null,"hasConfirmedEmail":false,"id":null,"username":"ann"})")
        << QByteArray(R"({"hasConfirmedEmail":false,"username":"ann"})");
    // Two things differ from a plain copy: 1250.0 comes back as 1250, which is why the expected
    // text is spelled out, and createdAt holds a word that is no date yet must come back
    // unchanged.
    QTest::newRow("usage event, every field, a whole cost written as an integer")
        << "LLMRequestEvent"
        << QByteArray(R"({"createdAt":"yesterday","id":")" + id
                      + R"(","model":"m","status":"success","summary":"s","tokenCount":12,"totalCost":1250.0})")
        << QByteArray(R"({"createdAt":"yesterday","id":")" + id
                      + R"(","model":"m","status":"success","summary":"s","tokenCount":12,"totalCost":1250})");
    QTest::newRow("project, every field")
        << "ProjectDTO"
        << QByteArray(R"({"description":"d","dueDate":"2024-06-01T00:00:00Z","id":")" + id + R"(","organizationId":")"
                      + id + R"(","startDate":"2024-05-01T00:00:00Z","status":"Active","title":"t"})")
        << QByteArray();
    // No field of this record is required, so an empty object must be accepted and stay {}.
    QTest::newRow("project, nothing") << "ProjectDTO" << QByteArray("{}") << QByteArray();
    QTest::newRow("configuration, every field")
        << "DoverazMasterConfig"
        << QByteArray(R"({"combined":true,"embeddingModel":"e","id":")" + id
                      + R"(","neighborCount":4,"projects":[{"buildCommand":"make","exclude":["b"],"include":["*.c"],)"
                        R"("name":"n","platform":"linux","root":"."}],"shared":{"exclude":["x"],"include":["*"]}})")
        << QByteArray();
    // An empty list is a value, not an absence: include stays as [] while the left-out exclude and
    // buildCommand stay out.
    QTest::newRow("configuration, required only")
        << "DoverazMasterConfig"
        << QByteArray(R"({"combined":false,"projects":[{"include":[],"name":"n","platform":"p","root":"."}],)"
                      R"("shared":{"include":[]}})")
        << QByteArray();
    QTest::newRow("proxy event, every field")
        << "CloudStreamEvent" << QByteArray(R"({"delta":"d","message":"m","type":"content"})") << QByteArray();
    QTest::newRow("proxy event, type only") << "CloudStreamEvent" << QByteArray(R"({"delta":null,"type":"complete"})")
                                            << QByteArray(R"({"type":"complete"})");
    QTest::newRow("model list, every field")
        << "ModelListRequest"
        << QByteArray(R"({"models":[{"fullVaporMigrationSource":"m","fullVaporModelSource":"s","name":"post",)"
                      R"("parameters":[{"name":"title","required":true,"type":"string"}]}],)"
                      R"("relations":[{"fromModel":"post","required":false,"toModel":"tag","type":"sibling"}]})")
        << QByteArray();
    QTest::newRow("API error, every field")
        << "OpenAIAPIError" << QByteArray(R"({"error":{"code":"c","message":"m","param":"p","type":"t"}})")
        << QByteArray();
    // background is false here and must still be written, so a false value may not be treated as
    // unset.
    QTest::newRow("request, every field")
        << "ResponsesAPIRequest"
        << QByteArray(R"({"background":false,"input":[{"content":"hi","role":"user"}],"model":"m",)"
                      R"("reasoning":{"effort":"low","summary":"auto"},"stream":true,"text":{"format":{"type":"text"}}})")
        << QByteArray();
    // The numeric codes 42 and 7, at the top level and inside error, become "42" and "7". The code
    // within response.error is text already, and created_at stays the number 1, so the conversion
    // belongs to those code fields and not to numbers in general.
    QTest::newRow("stream event, every field, an integer code written as text")
        << "ResponsesAPIStreamEvent"
        << QByteArray(R"({"code":42,"content":[{"text":"x","type":"output_text"}],"delta":"d",)"
                      R"("error":{"code":7,"message":"m"},"message":"msg","param":"p","reasoning":{"text":"r","type":"t"},)"
                      R"("response":{"created_at":1,"error":{"code":"c","message":"m"},"id":"r","incomplete_details":)"
                      R"({"reason":"max_output_tokens"},"model":"m","object":"response","output":[{"content":[],"id":"i",)"
                      R"("role":"assistant","type":"message"}],"output_text":"o","status":"completed"},"type":"error"})")
        << QByteArray(R"({"code":"42","content":[{"text":"x","type":"output_text"}],"delta":"d",)"
                      R"("error":{"code":"7","message":"m"},"message":"msg","param":"p","reasoning":{"text":"r","type":"t"},)"
                      R"("response":{"created_at":1,"error":{"code":"c","message":"m"},"id":"r","incomplete_details":)"
                      R"({"reason":"max_output_tokens"},"model":"m","object":"response","output":[{"content":[],"id":"i",)"
                      R"("role":"assistant","type":"message"}],"output_text":"o","status":"completed"},"type":"error"})");
    // Complements the row above: a null code must vanish rather than turn into some text.
    QTest::newRow("stream event, nothing") << "ResponsesAPIStreamEvent" << QByteArray(R"({"code":null})")
                                           << QByteArray("{}");
    QTest::newRow("ticket, every field")
        << "TicketDTO"
        << QByteArray(R"({"assignee":")" + id + R"(","associatedFiles":["file:///a"],"completionSummary":"c",)"
                      R"("creator":")" + id + R"(","errorMessage":"e","gitDiff":[{"changes":"+a","filename":"a",)"
                      R"("id":")" + id + R"(","status":"M"}],"id":")" + id + R"(","mainFile":"file:///m",)"
                      R"("projectId":")" + id + R"(","status":"Completed","summary":"s","title":"t"})")
        << QByteArray();
    // The null rule holds inside list elements as well: the diff loses its id, while changes, an
    // empty string, is kept.
    QTest::newRow("ticket, a diff without its id")
        << "TicketDTO" << QByteArray(R"({"gitDiff":[{"changes":"","filename":"a","id":null,"status":"A"}]})")
        << QByteArray(R"({"gitDiff":[{"changes":"","filename":"a","status":"A"}]})");
}

// Runs once for each row above, with the row's name shown in a failure.
void tst_WireRecords::readsAndWritesBack()
{
    QFETCH(QString, record);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, written);
    // Must come before the call below: for an unknown name, value() returns an empty
    // std::function, and calling that throws. QVERIFY returns from the test first.
    QVERIFY(records.contains(record));
    // An empty third column falls back to the input, so "project, nothing" is compared with its
    // own {}. A row that expects an empty object from other input has to say {} itself, as "stream
    // event, nothing" does.
    QCOMPARE(records.value(record)(text), written.isEmpty() ? text : written);
}

// The moc include that follows is needed because the Q_OBJECT class is declared in this .cpp, and
// it has to stay below the class it refers to.
DOVERAZ_TEST_MAIN(tst_WireRecords)
#include "tst_WireRecords.moc"
