/*
 * Feeds streamed answer bodies to a CloudStreamReader and compares two results: the updates its
 * handler receives, flattened to short texts such as "c:Hel", and the content text it has
 * gathered. A table supplies the bodies, and one shared method runs each of them twice, in a
 * single chunk and byte by byte, with a new reader each time. The order is feed until the body
 * ends or the reader reports done, then finish, then compare. Two further tests cover a reader
 * without a handler and bytes that arrive after the end marker.
 */
#include "Doveraz/LLM/CloudStreamReader.h"
#include "LLM/StreamUpdateText.h"
#include "support/TestMain.h"

using namespace doveraz;

class tst_CloudStreamReader : public QObject
{
    Q_OBJECT

private slots:
    void readsEvents_data();
    void readsEvents();
    void collectsContentWithoutAHandler();
    void ignoresBytesAfterTheEndMarker();
};

void tst_CloudStreamReader::readsEvents_data()
{
    // Column names and types must match the QFETCH calls in readsEvents(), since Qt Test looks
    // them up by text at run time.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("updates");
    QTest::addColumn<QString>("collected");

    QTest::newRow("keepalives and blanks, then done")
        << QByteArray(": keepalive\n\n  : keepalive  \r\n\ndata: [DONE]\n") << QStringList() << QString();
    QTest::newRow("content in two pieces")
        << QByteArray("data: {\"type\":\"content\",\"delta\":\"Hel\"}\n\ndata: {\"type\":\"content\",\"delta\":\"lo\"}\n\n")
        << QStringList{"c:Hel", "c:lo"} << QStringLiteral("Hello");
    QTest::newRow("reasoning reported, not collected")
        << QByteArray("data: {\"type\":\"reasoning\",\"delta\":\"think\"}\ndata: {\"type\":\"content\",\"delta\":\"A\"}\n")
        << QStringList{"r:think", "c:A"} << QStringLiteral("A");
    // The prefix has to be exactly "data: " at the start of the line: without the blank, or with a
    // blank in front, the line is passed over although its JSON is sound.
    QTest::newRow("data without blank, blank before data")
        << QByteArray("data:{\"type\":\"content\",\"delta\":\"x\"}\n data: {\"type\":\"content\",\"delta\":\"y\"}\n")
        << QStringList() << QString();
    QTest::newRow("end marker stops the reading")
        << QByteArray("data: {\"type\":\"content\",\"delta\":\"a\"}\ndata: [DONE]\ndata: {\"type\":\"content\",\"delta\":\"b\"}\n")
        << QStringList{"c:a"} << QStringLiteral("a");
    // With the extra blank the payload no longer equals the marker, and as it is no JSON either,
    // it is skipped and reading goes on to "b".
    QTest::newRow("end marker with a trailing blank is no end marker")
        << QByteArray("data: [DONE] \ndata: {\"type\":\"content\",\"delta\":\"b\"}\n") << QStringList{"c:b"}
        << QStringLiteral("b");
    QTest::newRow("undecodable payloads skipped")
        << QByteArray("data: {\"delta\":\"no type\"}\ndata: {\"type\":\"content\",\"delta\":5}\ndata: not json\n"
                      "data: {\"type\":7}\ndata: {\"type\":\"content\",\"delta\":\"ok\"}\n")
        << QStringList{"c:ok"} << QStringLiteral("ok");
    // In turn: a missing closing brace, a missing comma, an unquoted key. Each spoils just its own
    // line, so "d" still arrives.
    QTest::newRow("broken JSON between events skipped")
        << QByteArray("data: {\"type\":\"content\",\"delta\":\"a\"\ndata: {\"type\":\"content\" \"delta\":\"b\"}\n"
                      "data: {type:\"content\",\"delta\":\"c\"}\ndata: {\"type\":\"content\",\"delta\":\"d\"}\n")
        << QStringList{"c:d"} << QStringLiteral("d");
    // The mark is tolerated between the prefix and the brace. 1e-400 is too small for a double but
    // does no harm, while 1e400 is too large and costs the whole event, even though "n" is not a
    // member the reader reports.
    QTest::newRow("byte-order mark before an event, numbers past a double's range")
        << QByteArray("data: \xEF\xBB\xBF{\"type\":\"content\",\"delta\":\"a\"}\n"
                      "data: {\"type\":\"content\",\"delta\":\"b\",\"n\":1e-400}\n"
                      "data: {\"type\":\"content\",\"delta\":\"c\",\"n\":1e400}\n")
        << QStringList{"c:a", "c:b"} << QStringLiteral("ab");
    // A missing or null delta gives no update at all, not an update with empty text.
    QTest::newRow("content without or with null delta")
        << QByteArray("data: {\"type\":\"content\"}\ndata: {\"type\":\"content\",\"delta\":null}\n") << QStringList()
        << QString();
    // An error event is reported like the others and does not end the stream: "still" comes after
    // it and is collected.
    QTest::newRow("status and error need a message")
        << QByteArray("data: {\"type\":\"status\"}\ndata: {\"type\":\"status\",\"message\":\"working\"}\n"
                      "data: {\"type\":\"error\",\"message\":\"rate limited\"}\ndata: {\"type\":\"error\"}\n"
                      "data: {\"type\":\"content\",\"delta\":\"still\"}\n")
        << QStringList{"s:working", "e:rate limited", "c:still"} << QStringLiteral("still");
    // A complete event is passed on as "done" but leaves the reader open; it is the [DONE] line
    // that stops the reading.
    QTest::newRow("content after complete is collected")
        << QByteArray("data: {\"type\":\"content\",\"delta\":\"a\"}\ndata: {\"type\":\"complete\"}\n"
                      "data: {\"type\":\"content\",\"delta\":\"b\"}\n")
        << QStringList{"c:a", "done", "c:b"} << QStringLiteral("ab");
    QTest::newRow("unknown type and case-sensitive types ignored")
        << QByteArray("data: {\"type\":\"usage\",\"delta\":\"x\"}\ndata: {\"type\":\"Content\",\"delta\":\"y\"}\n")
        << QStringList() << QString();
    // The second line has no line end, so it is still pending when the body runs out and depends
    // on finish() to be delivered.
    QTest::newRow("last line without its end, CR line ends")
        << QByteArray("data: {\"type\":\"content\",\"delta\":\"a\"}\rdata: {\"type\":\"content\",\"delta\":\"b\"}")
        << QStringList{"c:a", "c:b"} << QStringLiteral("ab");
    QTest::newRow("unicode delta")
        << QByteArray("data: {\"type\":\"content\",\"delta\":\"\xE2\x86\x92 \\u00e9\"}\n")
        << QStringList{QString::fromUtf8("c:\xE2\x86\x92 \xC3\xA9")} << QString::fromUtf8("\xE2\x86\x92 \xC3\xA9");
    // FF can start no character and C3 lacks its second byte, so each becomes one U+FFFD. The
    // literal is split before the b because b is a hex digit and would otherwise be taken into the
    // \xC3 escape.
    QTest::newRow("invalid UTF-8 replaced, not dropped")
        << QByteArray("data: {\"type\":\"content\",\"delta\":\"a\xFF\xC3" "b\"}\n")
        << QStringList{QStringLiteral("c:a\uFFFD\uFFFDb")} << QStringLiteral("a\uFFFD\uFFFDb");
    // The length is given because the constructor would otherwise stop at the NUL: 36 bytes of
    // event, 3 for NUL, x and line feed, then 37 for the second line, 76 in all.
    QTest::newRow("NUL after the payload is no event")
        << QByteArray("data: {\"type\":\"content\",\"delta\":\"a\"}\0x\ndata: {\"type\":\"content\",\"delta\":\"b\"}\n", 76)
        << QStringList{QStringLiteral("c:b")} << QStringLiteral("b");
    // Blanks around JSON tokens, the two at the end included, do no harm, unlike the blank behind
    // the end marker above.
    QTest::newRow("blanks around the tokens")
        << QByteArray("data:  { \"type\" :\t\"content\" , \"delta\" : \"a\" }  \n") << QStringList{"c:a"}
        << QStringLiteral("a");
    QTest::newRow("one-letter escapes in a delta")
        << QByteArray("data: {\"type\":\"content\",\"delta\":\"q\\\"b\\\\s\\/n\\nt\\tr\\rb\\bf\\f\"}\n")
        << QStringList{QStringLiteral("c:q\"b\\s/n\nt\tr\rb\bf\f")} << QStringLiteral("q\"b\\s/n\nt\tr\rb\bf\f");
    // The last value wins even when it is null: the second event ends up without a delta and the
    // third without a type, so neither is reported. The first becomes content "b" and the fourth
    // content "e".
    QTest::newRow("a repeated key keeps its last value")
        << QByteArray("data: {\"type\":\"status\",\"type\":\"content\",\"delta\":\"a\",\"delta\":\"b\"}\n"
                      "data: {\"type\":\"content\",\"delta\":\"c\",\"delta\":null}\n"
                      "data: {\"type\":\"content\",\"type\":null,\"delta\":\"d\"}\n"
                      "data: {\"type\":null,\"type\":\"content\",\"delta\":\"e\"}\n")
        << QStringList{"c:b", "c:e"} << QStringLiteral("be");
    QTest::newRow("an escaped key, members of other kinds")
        << QByteArray("data: {\"t\\u0079pe\":\"content\",\"delta\":\"a\"}\n"
                      "data: {\"type\":\"content\",\"index\":0,\"meta\":{\"a\":[1,true]},\"ok\":false,\"delta\":\"b\"}\n"
                      "data: {\"type\":\"content\",\"delta\":\"c\",\"x\":nul}\n")
        << QStringList{"c:a", "c:b"} << QStringLiteral("ab");
    // In turn: an unknown escape, a raw tab inside a string, a string cut off by the line end
    // after its backslash, a missing value, a trailing comma, and text behind the closing brace.
    // The last line shows that the reader recovers.
    QTest::newRow("broken strings and values skipped")
        << QByteArray("data: {\"type\":\"content\",\"delta\":\"a\\x\"}\n"
                      "data: {\"type\":\"content\",\"delta\":\"a\tb\"}\n"
                      "data: {\"type\":\"content\",\"delta\":\"a\\\n"
                      "data: {\"type\":\"content\",\"delta\":}\n"
                      "data: {\"type\":\"content\",\"delta\":\"a\",}\n"
                      "data: {\"type\":\"content\",\"delta\":\"b\"} x\n"
                      "data: {\"type\":\"content\",\"delta\":\"c\"}\n")
        << QStringList{"c:c"} << QStringLiteral("c");
    // Replacement goes by byte: ED A0 80, an encoded surrogate, gives three U+FFFD, and a lone C3
    // gives one without swallowing the quote after it. U+FFFE is a valid character and stays. The
    // accented key is simply another key, and the fourth line fails for its missing comma.
    QTest::newRow("UTF-8 in deltas and keys, bad bytes replaced")
        << QByteArray("data: {\"type\":\"content\",\"d\xC3\xA9lta\":\"x\",\"delta\":\"\xC3\xA9\\n\xF0\x9F\x98\x80\"}\n"
                      "data: {\"type\":\"content\",\"delta\":\"\xEF\xBF\xBE\"}\n"
                      "data: {\"type\":\"content\",\"delta\":\"a\xED\xA0\x80\"}\n"
                      "data: {\"type\":\"content\",\"delta\":\"\xC3\xA9\" \"x\":\"\xFF\"}\n"
                      "data: {\"type\":\"content\",\"delta\":\"\xC3\"}\n")
        << QStringList{QString::fromUtf8("c:\xC3\xA9\n\xF0\x9F\x98\x80"), QStringLiteral("c:\uFFFE"),
                       QStringLiteral("c:a\uFFFD\uFFFD\uFFFD"), QStringLiteral("c:\uFFFD")}
        << QString::fromUtf8("\xC3\xA9\n\xF0\x9F\x98\x80\xEF\xBF\xBE" "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    // The {} is an object but carries no type, and the payload of the fourth line is a single
    // blank; both are passed over like the string, the array and the null.
    QTest::newRow("payloads that are no object")
        << QByteArray("data: \"content\"\ndata: []\ndata: {}\ndata:  \ndata: null\n") << QStringList() << QString();
}

void tst_CloudStreamReader::readsEvents()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, updates);
    QFETCH(QString, collected);

    // Whole, and byte by byte: the events do not depend on how the body arrives.
    for (qsizetype chunkSize : {body.size(), qsizetype(1)}) {
        // Declared before the reader, so the list that the handler holds by reference outlives it.
        QStringList seen;
        CloudStreamReader reader([&seen](const CloudStreamEventKind &update) { seen.append(test::updateText(update)); });
        // Stopping at isDone() leaves the rest of the body unfed. The last call to mid() may ask
        // for more than remains and gets what is left.
        for (qsizetype at = 0; at < body.size() && !reader.isDone(); at += chunkSize)
            reader.feed(body.mid(at, chunkSize));
        // Must come before the comparisons, because a last line without a line end is handled
        // here.
        reader.finish();
        QCOMPARE(seen, updates);
        QCOMPARE(reader.collectedContent(), collected);
    }
}

void tst_CloudStreamReader::collectsContentWithoutAHandler()
{
    // No handler is passed, yet content is gathered just the same: "a" and "b" from separate feeds
    // are joined, and the reasoning text stays out.
    CloudStreamReader reader;
    reader.feed("data: {\"type\":\"content\",\"delta\":\"a\"}\ndata: {\"type\":\"reasoning\",\"delta\":\"r\"}\n");
    reader.feed("data: {\"type\":\"content\",\"delta\":\"b\"}\n");
    reader.finish();
    QCOMPARE(reader.collectedContent(), QStringLiteral("ab"));
}

void tst_CloudStreamReader::ignoresBytesAfterTheEndMarker()
{
    CloudStreamReader reader;
    // The result of feed() tells whether more input is wanted: true here, false once the end
    // marker has been read.
    QVERIFY(reader.feed("data: {\"type\":\"content\",\"delta\":\"a\"}\n"));
    // Marker and further event share one chunk, so the reader has to stop in the middle of its
    // input, not just between calls.
    QVERIFY(!reader.feed("data: [DONE]\ndata: {\"type\":\"content\",\"delta\":\"b\"}\n"));
    QVERIFY(reader.isDone());
    QVERIFY(!reader.feed("data: {\"type\":\"content\",\"delta\":\"c\"}\n"));
    QCOMPARE(reader.collectedContent(), QStringLiteral("a"));
}

// A Q_OBJECT class declared in a .cpp file needs its moc output included at the end of that same
// file.
DOVERAZ_TEST_MAIN(tst_CloudStreamReader)
#include "tst_CloudStreamReader.moc"
