/*
 * Feeds model replies to parseReplyWithTickets and checks the reply text and tickets that come
 * back. A data table pairs each input text with the reply and ticket titles expected from it, and
 * one test body runs the rows. Two more tests cover what titles don't show: the decoded fields of
 * a ticket and the ids of identical tickets. The rows share one principle: a text that yields no
 * fully decodable object comes back unchanged as the reply, with an empty ticket list.
 */
#include "Doveraz/Chat/Engine/ReplyWithTickets.h"
#include "support/TestMain.h"

using namespace doveraz;

class tst_ReplyWithTickets : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void ticketFieldsAreDecoded();
    void identicalTicketsGetDistinctIds();
};

namespace {

// Holds title, summary and priority and none of the optional fields, so rows built from it also
// show that those may be absent.
const QString ticketA = QStringLiteral(R"({"title":"A","summary":"Do A","priority":"high"})");
const QString ticketB = QStringLiteral(R"({"title":"B","summary":"Do B","priority":"low","mainFile":"App.swift"})");

// The reply is pasted into the JSON as it stands, so callers must pass it already escaped: a line
// break goes in as backslash and n. Both places are filled by one arg call, so a percent sign and
// digit inside the reply are not filled again.
QString withTickets(const QString &reply, const QStringList &tickets)
{
    return QStringLiteral(R"({"reply":"%1","suggestedTickets":[%2]})").arg(reply, tickets.join(QLatin1Char(',')));
}

} // namespace

void tst_ReplyWithTickets::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("ticketTitles");

    // Leading spaces and trailing line breaks are part of the expected reply: text that falls
    // through as prose must not be trimmed.
    const QString prose = QStringLiteral("  Just prose,\nno fence.\n\n");
    QTest::newRow("prose kept as streamed") << prose << prose << QStringList();
    QTest::newRow("bare object") << QStringLiteral("\n {\"reply\":\"Hi\"} \n") << "Hi" << QStringList();
    QTest::newRow("reply kept exactly as decoded")
        << QStringLiteral(R"({"reply":"  two\nlines  "})") << "  two\nlines  " << QStringList();

    const QString fenced = QStringLiteral("Here you go:\n```json\n%1\n```\nMore prose.")
                               .arg(withTickets(QStringLiteral("Two tickets"), {ticketA, ticketB}));
    QTest::newRow("json fence between prose") << fenced << "Two tickets" << QStringList{"A", "B"};

    // The first block holds no object. A parser that took whichever fence comes first would stop
    // at "let x = 1" and miss the tickets.
    const QString plainFirst = QStringLiteral("```\nlet x = 1\n```\n```json\n%1\n```")
                                   .arg(withTickets(QStringLiteral("From json"), {ticketA}));
    QTest::newRow("plain fence before json fence") << plainFirst << "From json" << QStringList{"A"};

    const QString plainOnly = QStringLiteral("```\n%1\n```").arg(withTickets(QStringLiteral("Plain"), {ticketB}));
    QTest::newRow("object in a plain fence") << plainOnly << "Plain" << QStringList{"B"};

    // The object itself would decode, so the expected fallback comes from the language tag alone,
    // which is matched by case.
    const QString upperCase = QStringLiteral("```JSON\n{\"reply\":\"x\"}\n```");
    QTest::newRow("upper-case JSON is no json fence") << upperCase << upperCase << QStringList();

    const QString unclosed = QStringLiteral("```json\n{\"reply\":\"x\"}");
    QTest::newRow("unclosed json fence, no second plain fence") << unclosed << unclosed << QStringList();

    const QString noReply = QStringLiteral("```json\n{\"text\":\"x\"}\n```");
    QTest::newRow("object without reply") << noReply << noReply << QStringList();

    // ticketA is complete, yet it is lost too: one ticket that can't be decoded rejects the whole
    // object, including its reply.
    const QString badTicket = QStringLiteral("```json\n%1\n```")
                                  .arg(withTickets(QStringLiteral("r"),
                                                   {ticketA, R"({"title":"C","summary":"Do C"})"}));
    QTest::newRow("one ticket without priority") << badTicket << badTicket << QStringList();

    // newFiles is optional, but when present it must be a list. The string "x" rejects the object
    // rather than counting as absent.
    const QString wrongType = QStringLiteral("```json\n%1\n```")
                                  .arg(withTickets(QStringLiteral("r"),
                                                   {R"({"title":"C","summary":"Do C","priority":"p","newFiles":"x"})"}));
    QTest::newRow("ticket field of the wrong type") << wrongType << wrongType << QStringList();

    QTest::newRow("empty ticket list")
        << QStringLiteral("```json\n{\"reply\":\"r\",\"suggestedTickets\":[]}\n```") << "r" << QStringList();
    QTest::newRow("null ticket list")
        << QStringLiteral("```json\n{\"reply\":\"r\",\"suggestedTickets\":null}\n```") << "r" << QStringList();
    QTest::newRow("unknown keys ignored")
        << QStringLiteral(R"({"reply":"r","mood":"good"})") << "r" << QStringList();
    QTest::newRow("empty text") << QString() << QString() << QStringList();

    // Markdown in the object may carry fences of its own: the block ends at the
    // first fence that closes a whole object, not at the reply's code block.
    const QString codeInReply = QStringLiteral("```json\n%1\n```\nAfter.")
                                    .arg(withTickets(QStringLiteral("Use:\\n```c\\nint x;\\n```"), {ticketA}));
    QTest::newRow("code block inside the reply") << codeInReply << "Use:\n```c\nint x;\n```" << QStringList{"A"};
    const QString codeInPlain = QStringLiteral("```\n%1\n```")
                                    .arg(withTickets(QStringLiteral("```sh\\nls\\n```"), {ticketB}));
    QTest::newRow("code block inside a plain-fenced reply") << codeInPlain << "```sh\nls\n```" << QStringList{"B"};
}

void tst_ReplyWithTickets::parse()
{
    QFETCH(QString, text);
    QFETCH(QString, reply);
    QFETCH(QStringList, ticketTitles);

    // The titles are compared as a list, so a row also checks that tickets keep their order in the
    // JSON.
    const ReplyWithTickets parsed = parseReplyWithTickets(text);
    QCOMPARE(parsed.reply, reply);
    QStringList titles;
    for (const SuggestedTicket &ticket : parsed.suggestedTickets)
        titles.append(ticket.title);
    QCOMPARE(titles, ticketTitles);
}

void tst_ReplyWithTickets::ticketFieldsAreDecoded()
{
    // The object runs over two lines and carries an unknown key inside the ticket, which must not
    // reject it.
    const QString text = QStringLiteral(R"(```json
{"reply":"ok","suggestedTickets":[{"title":"T","summary":"S","priority":"medium","mainFile":"Sources/App.swift",
 "attachments":["a.swift","b.swift"],"newFiles":["New.swift"],"extra":1}]}
```)");
    const ReplyWithTickets parsed = parseReplyWithTickets(text);
    QCOMPARE(parsed.suggestedTickets.size(), 1);
    const SuggestedTicket &ticket = parsed.suggestedTickets.first();
    QCOMPARE(ticket.summary, QStringLiteral("S"));
    QCOMPARE(ticket.priority, QStringLiteral("medium"));
    // Comparing with a filled optional tells a decoded value from an absent one.
    QCOMPARE(ticket.mainFile, std::optional<QString>(QStringLiteral("Sources/App.swift")));
    QCOMPARE(ticket.attachments, std::optional<QList<QString>>(QList<QString>{"a.swift", "b.swift"}));
    QCOMPARE(ticket.newFiles, std::optional<QList<QString>>(QList<QString>{"New.swift"}));
}

void tst_ReplyWithTickets::identicalTicketsGetDistinctIds()
{
    // The JSON has no id, so the two copies of ticketA can differ only by the ids given to them.
    // The last checks show that equality of tickets takes that difference into account.
    const ReplyWithTickets parsed = parseReplyWithTickets(withTickets(QStringLiteral("r"), {ticketA, ticketA}));
    QCOMPARE(parsed.suggestedTickets.size(), 2);
    const SuggestedTicket &first = parsed.suggestedTickets[0];
    const SuggestedTicket &second = parsed.suggestedTickets[1];
    QVERIFY(!first.id.isNull());
    QVERIFY(first.id != second.id);
    QVERIFY(first != second);
    QCOMPARE(first.title, second.title);
}

// The moc file is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
DOVERAZ_TEST_MAIN(tst_ReplyWithTickets)
#include "tst_ReplyWithTickets.moc"
