#include "Doveraz/Chat/Engine/ChatResponseWithTickets.h"
#include "Doveraz/Chat/Engine/SuggestedTicket.h"
#include "support/TestMain.h"

using namespace doveraz;

class tst_SuggestedTicket : public QObject
{
    Q_OBJECT

private slots:
    void decodeRejects_data();
    void decodeRejects();
    void optionalFieldsMissingOrNull();
    void encodeWritesOnlyPresentFields();
    void equalityAndHashIncludeId();
    void responseCoding();
};

void tst_SuggestedTicket::decodeRejects_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("no title") << QByteArray(R"({"summary":"s","priority":"p"})");
    QTest::newRow("null summary") << QByteArray(R"({"title":"t","summary":null,"priority":"p"})");
    QTest::newRow("no priority") << QByteArray(R"({"title":"t","summary":"s"})");
    QTest::newRow("numeric priority") << QByteArray(R"({"title":"t","summary":"s","priority":1})");
    QTest::newRow("mainFile not a string") << QByteArray(R"({"title":"t","summary":"s","priority":"p","mainFile":[]})");
    QTest::newRow("attachment not a string")
        << QByteArray(R"({"title":"t","summary":"s","priority":"p","attachments":["a",2]})");
    QTest::newRow("not an object") << QByteArray(R"(["t","s","p"])");
}

void tst_SuggestedTicket::decodeRejects()
{
    QFETCH(QByteArray, json);
    QVERIFY_THROWS_EXCEPTION(JsonError, decodeJsonText<SuggestedTicket>(json));
}

void tst_SuggestedTicket::optionalFieldsMissingOrNull()
{
    const auto missing = decodeJsonText<SuggestedTicket>(R"({"title":"t","summary":"s","priority":"p","id":"x"})");
    QCOMPARE(missing.title, QStringLiteral("t"));
    QVERIFY(!missing.mainFile && !missing.attachments && !missing.newFiles);
    QVERIFY(!missing.id.isNull());

    const auto null = decodeJsonText<SuggestedTicket>(
        R"({"title":"t","summary":"s","priority":"p","mainFile":null,"attachments":null,"newFiles":null})");
    QVERIFY(!null.mainFile && !null.attachments && !null.newFiles);

    const auto empty = decodeJsonText<SuggestedTicket>(R"({"title":"t","summary":"s","priority":"p","newFiles":[]})");
    QCOMPARE(empty.newFiles, std::optional<QList<QString>>(QList<QString>()));
}

void tst_SuggestedTicket::encodeWritesOnlyPresentFields()
{
    SuggestedTicket ticket;
    ticket.title = QStringLiteral("t");
    ticket.summary = QStringLiteral("s");
    ticket.priority = QStringLiteral("p");
    QCOMPARE(writeJson(ticket.toJson()), QByteArray(R"({"priority":"p","summary":"s","title":"t"})"));

    ticket.mainFile = QStringLiteral("App.swift");
    ticket.attachments = QList<QString>{QStringLiteral("a"), QStringLiteral("a")};
    ticket.newFiles = QList<QString>();
    const SuggestedTicket decoded = decodeJson<SuggestedTicket>(ticket.toJson());
    QCOMPARE(decoded.mainFile, ticket.mainFile);
    QCOMPARE(decoded.attachments, ticket.attachments);
    QCOMPARE(decoded.newFiles, ticket.newFiles);
    QVERIFY(decoded.id != ticket.id);
    QVERIFY(!ticket.toJson().contains("id"));
}

void tst_SuggestedTicket::equalityAndHashIncludeId()
{
    SuggestedTicket ticket;
    ticket.title = QStringLiteral("t");
    SuggestedTicket copy = ticket;
    QCOMPARE(copy, ticket);
    QCOMPARE(qHash(copy), qHash(ticket));

    SuggestedTicket other = ticket;
    other.id = QUuid::createUuid();
    QVERIFY(other != ticket);

    // An absent list is not the same as an empty one.
    copy.attachments = QList<QString>();
    QVERIFY(copy != ticket);
    QVERIFY(qHash(copy) != qHash(ticket));
}

void tst_SuggestedTicket::responseCoding()
{
    const auto plain = decodeJsonText<ChatResponseWithTickets>(R"({"reply":"r","other":true})");
    QCOMPARE(plain.reply, QStringLiteral("r"));
    QVERIFY(!plain.suggestedTickets);
    QCOMPARE(writeJson(plain.toJson()), QByteArray(R"({"reply":"r"})"));

    const auto withTickets = decodeJsonText<ChatResponseWithTickets>(
        R"({"reply":"r","suggestedTickets":[{"title":"t","summary":"s","priority":"p"}]})");
    QCOMPARE(withTickets.suggestedTickets->size(), 1);
    QCOMPARE(writeJson(withTickets.toJson()),
             QByteArray(R"({"reply":"r","suggestedTickets":[{"priority":"p","summary":"s","title":"t"}]})"));

    QVERIFY_THROWS_EXCEPTION(JsonError, decodeJsonText<ChatResponseWithTickets>(R"({"suggestedTickets":[]})"));
    QVERIFY_THROWS_EXCEPTION(JsonError, decodeJsonText<ChatResponseWithTickets>(R"({"reply":null})"));
}

DOVERAZ_TEST_MAIN(tst_SuggestedTicket)
#include "tst_SuggestedTicket.moc"
