/*
 * Checks that a byte stream is cut into the same text lines however it is split into chunks. Bytes
 * go in through feed, which hands back the lines completed so far, and finish then gives a last
 * line that had no end. The reader carries an unfinished line and a pending CR from one feed to
 * the next, so most checks cut the input at awkward places. The others cover stopping early from a
 * callback and the limit on a line that does not end.
 */
#include "Doveraz/LLM/SseLineReader.h"
#include "Platform/Foundation/Error.h"
#include "support/TestMain.h"

using namespace doveraz;

namespace {

// Collects the lines of all chunks in order. finish comes after the last chunk and returns nothing
// when no unfinished line is left, so "a\n" does not gain an empty line at the end.
QStringList readAll(SseLineReader &reader, const QList<QByteArray> &chunks)
{
    QStringList lines;
    for (const QByteArray &chunk : chunks)
        lines += reader.feed(chunk);
    if (const auto last = reader.finish())
        lines.append(*last);
    return lines;
}

// Takes a fresh reader per call, so nothing pending from one split can leak into the next.
QStringList readInChunks(const QList<QByteArray> &chunks)
{
    SseLineReader reader;
    return readAll(reader, chunks);
}

} // namespace

class tst_SseLineReader : public QObject
{
    Q_OBJECT

private slots:
    void splitsLinesWhateverTheChunks_data();
    void splitsLinesWhateverTheChunks();
    void handsOverALineAsSoonAsItEnds();
    void stopsWhenTheCallerSaysSo();
    void aLineThatNeverEndsIsRefused_data();
    void aLineThatNeverEndsIsRefused();
};

void tst_SseLineReader::splitsLinesWhateverTheChunks_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("empty body") << QByteArray() << QStringList();
    QTest::newRow("LF") << QByteArray("a\nb\n") << QStringList{"a", "b"};
    QTest::newRow("CR") << QByteArray("a\rb\r") << QStringList{"a", "b"};
    QTest::newRow("CRLF") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
    QTest::newRow("mixed ends") << QByteArray("a\r\nb\rc\nd") << QStringList{"a", "b", "c", "d"};
    // Only CR followed by LF is a pair. In the reverse order the LF ends "a" and the CR ends an
    // empty line.
    QTest::newRow("LF CR is two ends") << QByteArray("a\n\rb") << QStringList{"a", "", "b"};
    // The first CR ends "a"; the second one pairs with the LF and ends an empty line.
    QTest::newRow("CR CR LF is two ends") << QByteArray("a\r\r\nb") << QStringList{"a", "", "b"};
    QTest::newRow("blank lines kept") << QByteArray("data: x\n\n\ndata: y\n\n")
                                      << QStringList{"data: x", "", "", "data: y", ""};
    QTest::newRow("last line without end") << QByteArray("a\nlast") << QStringList{"a", "last"};
    // CRLF, LF and CR are three ends, hence three empty lines.
    QTest::newRow("only line ends") << QByteArray("\r\n\n\r") << QStringList{"", "", ""};
    QTest::newRow("blanks belong to the line") << QByteArray("  data: x \n") << QStringList{"  data: x "};
    QTest::newRow("multi-byte UTF-8") << QByteArray("data: h\xC3\xA9llo \xE2\x86\x92 \xF0\x9F\x98\x80\r\n")
                                      << QStringList{QString::fromUtf8("data: h\xC3\xA9llo \xE2\x86\x92 \xF0\x9F\x98\x80")};
    // The bad byte becomes one replacement character, and "b" on the next line is untouched.
    QTest::newRow("invalid UTF-8 replaced in its line only")
        << QByteArray("a\xFF\nb") << QStringList{QStringLiteral("a") + QChar::ReplacementCharacter, "b"};
}

void tst_SseLineReader::splitsLinesWhateverTheChunks()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, expected);

    QCOMPARE(readInChunks({body}), expected);

    // One byte per chunk cuts through each CRLF and each multi-byte character of the body.
    QList<QByteArray> bytes;
    for (char byte : body)
        bytes.append(QByteArray(1, byte));
    QCOMPARE(readInChunks(bytes), expected);

    // Every split into two, empty chunks included: a CRLF or a character cut in half.
    for (qsizetype at = 0; at <= body.size(); ++at) {
        // The empty chunk in the middle must change nothing: for "a\r", "" and "\nb" the reader
        // still has to remember the CR when the LF arrives.
        const QStringList lines = readInChunks({body.left(at), QByteArray(), body.mid(at)});
        if (lines != expected)
            QFAIL(qPrintable(QStringLiteral("split at %1 gives %2").arg(at).arg(lines.join(u'|'))));
    }
}

void tst_SseLineReader::handsOverALineAsSoonAsItEnds()
{
    SseLineReader reader;
    QCOMPARE(reader.feed("data: a"), QStringList());
    QCOMPARE(reader.feed("bc\r"), QStringList{"data: abc"});   // a CR ends it, whatever follows
    // The leading LF is the second half of the CRLF begun in the feed before. Taken as an end of
    // its own, it would put an empty line ahead of "data: d".
    QCOMPARE(reader.feed("\ndata: d\n"), QStringList{"data: d"});
    QCOMPARE(reader.finish(), std::nullopt);
}

void tst_SseLineReader::stopsWhenTheCallerSaysSo()
{
    SseLineReader reader;
    QStringList seen;
    // The callback is asked after each line and ends the reading by returning false. feed then
    // returns false as well, and "three" is not handed over though it is in the same chunk.
    const bool goesOn = reader.feed("one\ntwo\nthree\n", [&seen](const QString &line) {
        seen.append(line);
        return line != QLatin1String("two");
    });
    QVERIFY(!goesOn);
    QCOMPARE(seen, (QStringList{"one", "two"}));
}

void tst_SseLineReader::aLineThatNeverEndsIsRefused_data()
{
    QTest::addColumn<int>("chunkBytes");
    QTest::newRow("in 1 MB chunks") << 1024 * 1024;
    QTest::newRow("in one chunk past the limit") << int(SseLineReader::maxLineBytes) + 1;
}

void tst_SseLineReader::aLineThatNeverEndsIsRefused()
{
    QFETCH(int, chunkBytes);
    SseLineReader reader;
    QVERIFY(reader.feed("data: short\n") == QStringList{"data: short"});
    const QByteArray chunk(chunkBytes, 'x');
    bool refused = false;
    // The cap of 64 MB ends the loop even if the reader never refuses, so a missing limit shows as
    // a failed check and not as a test that runs on.
    for (qint64 fed = 0; fed < 64LL * 1024 * 1024 && !refused; fed += chunk.size()) {
        try {
            reader.feed(chunk);
        } catch (const Error &error) {
            refused = true;
            // The error has to carry a message, not merely be thrown.
            QVERIFY(error.message());
        }
    }
    QVERIFY(refused);
}

DOVERAZ_TEST_MAIN(tst_SseLineReader)
#include "tst_SseLineReader.moc"
