/*
 * Tests a JSON layer from text to Json values, back to text in a compact and a pretty form, and
 * between values and C++ types. nlohmann's own parser is the reference for what the reader builds.
 * Record is coded by hand and TabledRecord through a field table, with the same fields, so that
 * the two ways can be held against each other. Faults arrive as JsonError, whose text carries a
 * position in the input or the path of a field. The rows of decodesRecords_data are reused by two
 * further tests.
 */
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/JsonFields.h"
#include "support/TestMain.h"

#include <cmath>
#include <limits>

using namespace doveraz;

namespace {

// The element type of the items lists. It gives errors a path with an index, such as
// items[1].name.
struct Item
{
    QString name;
    std::optional<qint64> count;

    static Item fromJson(const Json &json) { return {required<QString>(json, "name"), optional<qint64>(json, "count")}; }
    Json toJson() const
    {
        Json json = Json::object();
        set(json, "name", name);
        // An empty optional leaves its key out instead of writing null: an Item "a" without a
        // count becomes {"name":"a"}.
        setOptional(json, "count", count);
        return json;
    }
};

// The values in fromJson are matched to the members by position, so a member that is added or
// moved here has to be added or moved there too.
struct Record
{
    QUuid id;
    QString title;
    bool done = false;
    double score = 0;
    std::optional<QDateTime> dueDate;
    std::optional<QString> note;
    QList<Item> items;
    std::optional<QUrl> link;

    static Record fromJson(const Json &json)
    {
        // Braced initialisers are evaluated from left to right, so with several faults the error
        // is that of the first field in this order.
        return {required<QUuid>(json, "id"),          required<QString>(json, "title"),
                required<bool>(json, "done"),         required<double>(json, "score"),
                optional<QDateTime>(json, "dueDate"), optional<QString>(json, "note"),
                required<QList<Item>>(json, "items"),  optional<QUrl>(json, "link")};
    }
    Json toJson() const
    {
        // The order of the calls doesn't show in the text: the object keeps its keys sorted, so
        // "done" is written before "id".
        Json json = Json::object();
        set(json, "id", id);
        set(json, "title", title);
        set(json, "done", done);
        set(json, "score", score);
        setOptional(json, "dueDate", dueDate);
        setOptional(json, "note", note);
        set(json, "items", items);
        setOptional(json, "link", link);
        return json;
    }
};

// Record again, coded through its field table; its texts are read straight
// into its fields.
struct TabledRecord
{
    // Members, types and defaults repeat those of Record. A change to one struct has to be made in
    // the other, or the comparison of the two codings breaks.
    QUuid id;
    QString title;
    bool done = false;
    double score = 0;
    std::optional<QDateTime> dueDate;
    std::optional<QString> note;
    QList<Item> items;
    std::optional<QUrl> link;

    static constexpr auto jsonFields()
    {
        using R = TabledRecord;
        // The order of the table decides which of several faults is reported, so it has to follow
        // the order in Record::fromJson: with both title and done wrong, title is named.
        return JsonFields{jsonField("id", &R::id),           jsonField("title", &R::title),
                          jsonField("done", &R::done),       jsonField("score", &R::score),
                          jsonField("dueDate", &R::dueDate), jsonField("note", &R::note),
                          jsonField("items", &R::items),     jsonField("link", &R::link)};
    }
    // fromJson and toJson below go through the table and do nothing else, so reading a text
    // straight into the fields can give the same result.
    static constexpr bool jsonFieldsOnly = true;
    static TabledRecord fromJson(const Json &json) { return jsonFields().decode(json); }
    Json toJson() const { return jsonFields().encode(*this); }
};

// What decoding gives: the value written back, or the error.
template<typename Decode>
QString outcome(Decode decode)
{
    // decode runs inside the try, so faults in parsing and in decoding both become text. The
    // prefix keeps an error apart from a written value, as no JSON text starts with "error".
    try {
        return QString::fromUtf8(writeJson(encodeJson(decode())));
    } catch (const JsonError &error) {
        return QStringLiteral("error: ") + QString::fromUtf8(error.what());
    }
}

// The kind of every value in the tree, unsigned and signed integers apart.
QString kinds(const Json &value)
{
    // Works recursively and names each key, so a difference shows where in the tree it lies.
    if (value.is_object()) {
        QString text = QStringLiteral("{");
        for (const auto &[key, member] : value.items())
            text += QString::fromStdString(key) + u':' + kinds(member) + u',';
        return text + u'}';
    }
    if (value.is_array()) {
        QString text = QStringLiteral("[");
        for (const Json &element : value)
            text += kinds(element) + u',';
        return text + u']';
    }
    // nlohmann's type_name() is "number" for each numeric kind, so the plus sign is what sets
    // unsigned integers apart: [1,-1] gives "[number+,number,]".
    return QString::fromLatin1(value.type_name()) + (value.is_number_unsigned() ? QStringLiteral("+") : QString());
}

QByteArray nested(int depth, const QByteArray &inner = {})
{
    // nested(2, "1") gives [[1]]; without an inner text the innermost array is empty.
    return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
}

} // namespace

class tst_Json : public QObject
{
    Q_OBJECT

private slots:
    void parsesValues_data();
    void parsesValues();
    void readsAsNlohmannDoes_data();
    void readsAsNlohmannDoes();
    void rejectsMalformed_data();
    void rejectsMalformed();
    void tryParseAgreesWithParse_data();
    void tryParseAgreesWithParse();
    void deepNesting_data();
    void deepNesting();
    void refusesDeepValuesBuiltInCode();
    void refusesNonFiniteNumbers_data();
    void refusesNonFiniteNumbers();
    void writesPrettyFileForm();
    void prettyFormOfSmallValues_data();
    void prettyFormOfSmallValues();
    void compactFormKeepsSlashes();
    void decodesRecords_data();
    void decodesRecords();
    void encodesRecordsLeavingAbsentFieldsOut();
    // The error column of these rows goes unread here, as the two codings are compared with each
    // other.
    void fieldTableCodesAsWrittenByHand_data() { decodesRecords_data(); }
    void fieldTableCodesAsWrittenByHand();
    void readsTextAsThroughADocument_data();
    void readsTextAsThroughADocument();
    void numberFields_data();
    void numberFields();
};

void tst_Json::parsesValues_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("kind");
    // The compact form of the parsed value, which differs from the input where white space, key
    // order or the spelling of a number or character is not kept.
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("integer") << QByteArray("42") << "an integer" << QByteArray("42");
    QTest::newRow("negative integer") << QByteArray("-7") << "an integer" << QByteArray("-7");
    // 2^63 - 1, which must keep its last digit and so may not pass through a double.
    QTest::newRow("largest int64") << QByteArray("9223372036854775807") << "an integer"
                                   << QByteArray("9223372036854775807");
    QTest::newRow("fraction") << QByteArray("2.5") << "a fractional number" << QByteArray("2.5");
    QTest::newRow("1.0 stays fractional") << QByteArray("1.0") << "a fractional number" << QByteArray("1.0");
    // The value is written as 1000.0, not 1000, so that it reads back as a fractional number.
    QTest::newRow("exponent") << QByteArray("1e3") << "a fractional number" << QByteArray("1000.0");
    // The escape for é comes out as its two UTF-8 bytes, while the quote and the line break have
    // to stay escaped.
    QTest::newRow("string") << QByteArray(R"("a\"b\u00e9\n")") << "a string" << QByteArray("\"a\\\"b\xc3\xa9\\n\"");
    QTest::newRow("true") << QByteArray("true") << "a boolean" << QByteArray("true");
    QTest::newRow("null") << QByteArray("null") << "null" << QByteArray("null");
    QTest::newRow("object, white space") << QByteArray(" {\"b\": [1, 2.5], \"a\": {}}\n") << "an object"
                                         << QByteArray(R"({"a":{},"b":[1,2.5]})");
    QTest::newRow("empty array") << QByteArray("[]") << "an array" << QByteArray("[]");
}

void tst_Json::parsesValues()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, kind);
    QFETCH(QByteArray, written);
    const Json value = parseJson(text);
    QCOMPARE(QString::fromStdString(jsonKindName(value)), kind);
    QCOMPARE(writeJson(value), written);
}

void tst_Json::readsAsNlohmannDoes_data()
{
    // Our reader takes the fast path for valid text; what it builds must be
    // what nlohmann builds, kind for kind and bit for bit.
    QTest::addColumn<QByteArray>("text");
    // Up to 18446744073709551615 a number fits an unsigned 64-bit integer; one more, or one below
    // -9223372036854775808, turns into a double. -0 is a signed integer because of its minus sign.
    QTest::newRow("integers at their limits")
        << QByteArray("[0,-0,9223372036854775807,9223372036854775808,18446744073709551615,18446744073709551616,"
                      "-9223372036854775808,-9223372036854775809]");
    // Covers the largest finite double, the smallest positive one, and a number with more digits
    // than a double holds, where both readers must round alike.
    QTest::newRow("fractions and exponents")
        << QByteArray("[0.1,-0.0,1e3,1E+3,2.5e-3,1.7976931348623157e308,5e-324,123456789012345678901234567890.5]");
    // The surrogate pair joins into the one character U+1F600. An escaped NUL is valid, unlike the
    // raw NUL byte that rejectsMalformed covers.
    QTest::newRow("escapes") << QByteArray(R"(["\"\\\/\b\f\n\r\t","\u00e9\u20AC","\ud83d\ude00","\u0000"])");
    // The last four bytes are U+10FFFF, the highest code point there is.
    QTest::newRow("raw UTF-8") << QByteArray("[\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf\"]");
    QTest::newRow("repeated key keeps the last") << QByteArray(R"({"a":1,"a":[2],"b":{"a":true}})");
    QTest::newRow("white space everywhere") << QByteArray(" \t\r\n{ \"a\" :\n[ 1 ,\t2 ] , \"b\":null } \n");
    QTest::newRow("literals and empties") << QByteArray(R"([true,false,null,{},[],"",[[]],{"":{}}])");
    QTest::newRow("nested at the limit") << nested(maxJsonDepth, "\"x\"");
    QTest::newRow("stream event") << QByteArray(R"({"type":"content","delta":"Hello, \"world\"\n"})");
}

void tst_Json::readsAsNlohmannDoes()
{
    QFETCH(QByteArray, text);
    const Json ours = parseJson(text);
    const Json theirs = Json::parse(text.cbegin(), text.cend());
    // Needed beside ==, which takes an unsigned 1 and a signed 1 for equal. The dump in turn shows
    // differences that == passes over, such as -0.0 against 0.0.
    QCOMPARE(kinds(ours), kinds(theirs));
    QCOMPARE(QByteArray::fromStdString(ours.dump()), QByteArray::fromStdString(theirs.dump()));
    QVERIFY(ours == theirs);
}

void tst_Json::rejectsMalformed_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");   // a part of the error text
    QTest::newRow("empty") << QByteArray() << "line 1, column 1";
    QTest::newRow("white space only") << QByteArray("  \n") << "unexpected end of input";
    // The text has seven characters; the fault lies just past its end, in column 8.
    QTest::newRow("unclosed object") << QByteArray("{\"a\": 1") << "line 1, column 8";
    QTest::newRow("trailing comma in array") << QByteArray("[1,]") << "line 1, column 4";
    QTest::newRow("trailing comma in object") << QByteArray("{\"a\":1,}") << "syntax error";
    QTest::newRow("missing colon") << QByteArray("{\"a\" 1}") << "syntax error";
    QTest::newRow("bad literal") << QByteArray("tru") << "invalid literal";
    QTest::newRow("leading zero") << QByteArray("01") << "syntax error";
    QTest::newRow("NaN") << QByteArray("NaN") << "syntax error";
    QTest::newRow("single quotes") << QByteArray("'a'") << "invalid literal";
    QTest::newRow("two values") << QByteArray("1 2") << "expected end of input";
    QTest::newRow("garbage after value") << QByteArray("[1] x") << "expected end of input";
    // The raw literal hands the backslash on to the parser. In ordinary literals C++ has already
    // replaced the escape, so "\t" further down is a real tab.
    QTest::newRow("bad escape") << QByteArray(R"("\x")") << "invalid string";
    QTest::newRow("lone surrogate") << QByteArray(R"("\ud800")") << "surrogate";
    QTest::newRow("invalid UTF-8") << QByteArray("\"\xff\"") << "ill-formed UTF-8";
    QTest::newRow("raw control character") << QByteArray("\"a\tb\"") << "control character";
    QTest::newRow("comment") << QByteArray("// note\n1") << "invalid literal";
    QTest::newRow("unterminated string") << QByteArray("\"abc") << "missing closing quote";
    // In the second line two blanks, the quoted key, the colon and a blank take seven columns, so
    // the question mark stands in column 8.
    QTest::newRow("second line") << QByteArray("{\n  \"a\": ?\n}") << "line 2, column 8";
    // A NUL byte is no end of the text: whatever follows the value must be white space.
    QTest::newRow("NUL after a number") << QByteArray("123\0", 4) << "byte 4: unexpected NUL byte";
    // The length has to be given, as QByteArray would otherwise end at the first NUL. The object
    // takes seven bytes, so the NUL is byte 8.
    QTest::newRow("NUL then garbage") << QByteArray("{\"a\":1}\0{\"b\"", 12) << "byte 8: unexpected NUL byte";
    QTest::newRow("NUL between white space") << QByteArray("[1] \0 ", 6) << "byte 5: unexpected NUL byte";
    QTest::newRow("NUL inside a string") << QByteArray("\"a\0b\"", 5) << "byte 3: unexpected NUL byte";
    // Two bytes for the code point 0, which fits in one.
    QTest::newRow("overlong UTF-8") << QByteArray("\"\xc0\x80\"") << "ill-formed UTF-8";
    // These bytes would stand for U+D800, a surrogate, which UTF-8 doesn't allow.
    QTest::newRow("UTF-8 surrogate") << QByteArray("\"\xed\xa0\x80\"") << "ill-formed UTF-8";
    // One past the highest code point: the bytes would give U+110000.
    QTest::newRow("UTF-8 past U+10FFFF") << QByteArray("\"\xf4\x90\x80\x80\"") << "ill-formed UTF-8";
    // The first two of the three bytes of the euro sign.
    QTest::newRow("cut UTF-8 sequence") << QByteArray("\"\xe2\x82\"") << "ill-formed UTF-8";
    QTest::newRow("lone low surrogate") << QByteArray(R"("\udc00")") << "surrogate";
    QTest::newRow("high surrogate, then a letter") << QByteArray(R"("\ud83dx")") << "surrogate";
    QTest::newRow("short unicode escape") << QByteArray(R"("\u12")") << "invalid string";
    QTest::newRow("minus without digits") << QByteArray("-") << "invalid number";
    QTest::newRow("fraction without digits") << QByteArray("[1.]") << "invalid number";
    QTest::newRow("exponent without digits") << QByteArray("1e+") << "invalid number";
    QTest::newRow("plus sign") << QByteArray("+1") << "invalid literal";
    QTest::newRow("missing comma") << QByteArray("[1 2]") << "syntax error";
    QTest::newRow("unquoted key") << QByteArray("{a:1}") << "syntax error";
    // Correct as JSON grammar, but beyond the largest double of about 1.8e308, so it is refused
    // instead of becoming infinity.
    QTest::newRow("number too large") << QByteArray("1e400") << "number overflow";
    QTest::newRow("NUL alone") << QByteArray("\0", 1) << "byte 1: unexpected NUL byte";
}

void tst_Json::rejectsMalformed()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    try {
        parseJson(text);
        // Reached if parseJson returns without throwing; an exception of another type would leave
        // the function and fail the test as well.
        QFAIL("malformed text was accepted");
    } catch (const JsonError &error) {
        const QString what = QString::fromUtf8(error.what());
        QVERIFY2(what.contains(message), qPrintable(what));
        // nlohmann starts its messages with a tag such as [json.exception.parse_error.101], which
        // must not show through in a JsonError.
        QVERIFY2(!what.contains(QLatin1String("json.exception")), qPrintable(what));
    }
}

void tst_Json::tryParseAgreesWithParse_data()
{
    // Broken text is refused without nlohmann's parser only where it would
    // refuse it as well; what the fast reader is merely too cautious for still
    // goes to nlohmann.
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("an event") << QByteArray(R"({"type":"content","delta":"a"})");
    QTest::newRow("an event cut short") << QByteArray(R"({"type":"content","delta":"a")");
    QTest::newRow("a comma missing") << QByteArray(R"({"type":"content" "delta":"a"})");
    QTest::newRow("a key without quotes") << QByteArray(R"({type:"content"})");
    // nlohmann skips a byte-order mark at the very start. Half a mark, or a whole one after a
    // blank, is a syntax error to it.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"a\":[1]}");
    QTest::newRow("half a byte-order mark") << QByteArray("\xEF\xBB{}");
    QTest::newRow("byte-order mark after white space") << QByteArray(" \xEF\xBB\xBF{}");
    // A value this small becomes 0 and is accepted by nlohmann, whereas 1e400 is not finite and is
    // refused.
    QTest::newRow("a number that underflows") << QByteArray("[1e-400,2]");
    QTest::newRow("a number that overflows") << QByteArray(R"({"a":1e400})");
    QTest::newRow("nested at the limit") << nested(maxJsonDepth, "1");
    QTest::newRow("nested past the limit") << nested(maxJsonDepth + 1, "1");
    QTest::newRow("NUL after the value") << QByteArray("{}\0", 3);
    QTest::newRow("empty") << QByteArray();
}

void tst_Json::tryParseAgreesWithParse()
{
    QFETCH(QByteArray, text);
    // What parseJson does is the expected result, so the rows carry no verdict of their own.
    std::optional<Json> parsed;
    try {
        parsed = parseJson(text);
    } catch (const JsonError &) {
        // refused: parsed stays empty
    }
    const std::optional<Json> tried = tryParseJson(text);
    // This has to come first: it ends the test on a mismatch, so *tried below is read just when it
    // holds a value.
    QCOMPARE(tried.has_value(), parsed.has_value());
    if (parsed)
        QVERIFY(*tried == *parsed);
}

void tst_Json::deepNesting_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("position");   // of the refused opening bracket
    QTest::newRow("at the limit") << nested(maxJsonDepth, "1") << true << "";
    // Brackets 1 to 512 are within the limit; the next one is byte 513.
    QTest::newRow("one past the limit") << nested(maxJsonDepth + 1) << false << "byte 513:";
    QTest::newRow("100,000 brackets") << nested(100000) << false << "byte 513:";
    // The position is that of the closed text, so the depth has to be checked as each bracket
    // opens, before the missing end could be noticed.
    QTest::newRow("100,000 unclosed brackets") << QByteArray(100000, '[') << false << "byte 513:";
    // Each level takes the five bytes {"a": so 512 levels fill 2560 bytes and the brace that is
    // one too many is byte 2561.
    QTest::newRow("100,000 braces") << QByteArray("{\"a\":").repeated(100000) + "1" + QByteArray(100000, '}') << false
                                    << "byte 2561:";
    // Brackets within a string add no depth, and the escaped quote after them doesn't end the
    // string.
    QTest::newRow("brackets inside a string") << "[\"" + QByteArray(100000, '[') + "\\\"\"]" << true << "";
}

void tst_Json::deepNesting()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, accepted);
    QFETCH(QString, position);
    try {
        const Json value = parseJson(text);
        QVERIFY(accepted);
        // A value at the limit must also be writable: the writers may not refuse a depth that the
        // parser accepts.
        QCOMPARE(parseJson(writeJson(value)), value);
        QCOMPARE(parseJson(writePrettyJson(value)), value);
    } catch (const JsonError &error) {
        QVERIFY2(!accepted, error.what());
        QVERIFY2(QByteArray(error.what()).contains("nested deeper than 512 levels"), error.what());
        QVERIFY2(QString::fromUtf8(error.what()).contains(position), error.what());
    }
}

void tst_Json::refusesDeepValuesBuiltInCode()
{
    // This tree never passes through the parser and its depth check, so both writers have to check
    // the depth themselves.
    Json value = 1;
    // Moving the value into the new array avoids a deep copy of the tree at each of the 100,000
    // steps.
    for (int i = 0; i < 100000; ++i)
        value = Json::array({std::move(value)});
    QVERIFY_THROWS_EXCEPTION(JsonError, writeJson(value));
    QVERIFY_THROWS_EXCEPTION(JsonError, writePrettyJson(value));
}

void tst_Json::refusesNonFiniteNumbers_data()
{
    QTest::addColumn<double>("number");
    // JSON has no notation for these numbers, and nlohmann's dump() would write null in their
    // place, losing the value without a word.
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity();
}

void tst_Json::refusesNonFiniteNumbers()
{
    QFETCH(double, number);
    const Json top = number;
    // The number sits inside an object in an array in an object, so a check of the top value alone
    // would miss it.
    const Json inside = {{"a", Json::array({1, {{"b", number}}})}};
    for (const Json &value : {top, inside}) {
        QVERIFY_THROWS_EXCEPTION(JsonError, writeJson(value));
        QVERIFY_THROWS_EXCEPTION(JsonError, writePrettyJson(value));
    }
}

void tst_Json::writesPrettyFileForm()
{
    // The keys are added out of order on purpose; the expected text has them sorted, from "alpha"
    // to "zeta".
    Json value = Json::object();
    value["zeta"] = "src/main.swift";
    value["alpha"] = Json::array({1, 2.5, true, nullptr, "x"});
    value["path/key"] = Json::object();
    value["empty"] = Json::array();
    // Pairs that start with a string make an object in nlohmann's braces, so arrays are spelled
    // out with Json::array().
    value["nested"] = {{"b", {{"c", Json::array({Json::array()})}}}, {"a", "caf\xc3\xa9 \"q\" \\/"}};
    // The pretty form indents by two blanks, puts a blank on both sides of the colon, keeps empty
    // containers on one line and ends without a line break. Slashes are escaped: the text \/
    // becomes \\\/, the backslash doubled and the slash with one of its own.
    const QByteArray expected = "{\n"
                                "  \"alpha\" : [\n"
                                "    1,\n"
                                "    2.5,\n"
                                "    true,\n"
                                "    null,\n"
                                "    \"x\"\n"
                                "  ],\n"
                                "  \"empty\" : [],\n"
                                "  \"nested\" : {\n"
                                "    \"a\" : \"caf\xc3\xa9 \\\"q\\\" \\\\\\/\",\n"
                                "    \"b\" : {\n"
                                "      \"c\" : [\n"
                                "        []\n"
                                "      ]\n"
                                "    }\n"
                                "  },\n"
                                "  \"path\\/key\" : {},\n"
                                "  \"zeta\" : \"src\\/main.swift\"\n"
                                "}";
    const QByteArray written = writePrettyJson(value);
    QCOMPARE(written, expected);
    QCOMPARE(parseJson(written), value);
}

void tst_Json::prettyFormOfSmallValues_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("integer") << QByteArray("7") << QByteArray("7");
    QTest::newRow("string with slash") << QByteArray("\"a/b\"") << QByteArray("\"a\\/b\"");
    QTest::newRow("empty object") << QByteArray("{}") << QByteArray("{}");
    // The blank between the brackets is gone, since the text is written anew from the parsed
    // value.
    QTest::newRow("empty array") << QByteArray("[ ]") << QByteArray("[]");
    QTest::newRow("one member") << QByteArray("{\"k\":null}") << QByteArray("{\n  \"k\" : null\n}");
}

void tst_Json::prettyFormOfSmallValues()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(writePrettyJson(parseJson(text)), expected);
}

void tst_Json::compactFormKeepsSlashes()
{
    // The escaped form of files reads back as a plain slash.
    QCOMPARE(writeJson(parseJson("{\"url\":\"https:\\/\\/example.com/a\"}")),
             QByteArray("{\"url\":\"https:/" "/example.com/a\"}"));
}

void tst_Json::decodesRecords_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");   // empty: decodes
    const QByteArray id = R"("id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f")";
    // Puts the valid id in front, so a row states just the other fields; rows about the id itself
    // write out the whole object.
    const auto body = [&](const QByteArray &rest) { return "{" + id + "," + rest + "}"; };
    // Also shows that the integer 1 is taken for the double score and that the unknown key "extra"
    // is passed over.
    QTest::newRow("complete") << body(R"("title":"T","done":true,"score":1,"dueDate":"2024-05-01T12:30:00Z",)"
                                      R"("note":"n","items":[{"name":"a","count":2}],"extra":[1],"link":"mailto:a@b.c")")
                              << "";
    QTest::newRow("null optionals read as absent")
        << body(R"("title":"T","done":false,"score":0.5,"dueDate":null,"note":null,"items":[])") << "";
    QTest::newRow("missing required") << body(R"("done":true,"score":1,"items":[])")
                                      << "at title: required field is missing";
    QTest::newRow("two faults: the first field's reported")
        << body(R"("title":5,"done":"yes","score":1,"items":[])") << "at title: expected a string, found an integer";
    QTest::newRow("null required") << body(R"("title":null,"done":true,"score":1,"items":[])")
                                   << "at title: expected a string, found null";
    // Kinds are not converted into each other: 1 is no true, and in the next row "1" is no number.
    QTest::newRow("integer for a boolean") << body(R"("title":"T","done":1,"score":1,"items":[])")
                                           << "at done: expected a boolean, found an integer";
    QTest::newRow("text for a number") << body(R"("title":"T","done":true,"score":"1","items":[])")
                                       << "at score: expected a number, found a string";
    // Just whole seconds are accepted in a date.
    QTest::newRow("fractional date") << body(R"("title":"T","done":true,"score":1,"dueDate":"2024-05-01T12:30:00.5Z",)"
                                             R"("items":[])")
                                     << "at dueDate: \"2024-05-01T12:30:00.5Z\" is not an ISO 8601 date";
    // An optional field may be absent or null, but a value of the wrong kind is still an error and
    // not read as absent.
    QTest::newRow("wrong kind in an optional") << body(R"("title":"T","done":true,"score":1,"note":5,"items":[])")
                                               << "at note: expected a string, found an integer";
    // The index in the path counts from 0, so the second element is items[1].
    QTest::newRow("nested element") << body(R"("title":"T","done":true,"score":1,"items":[{"name":"a"},{"count":1}])")
                                    << "at items[1].name: required field is missing";
    QTest::newRow("nested element kind") << body(R"("title":"T","done":true,"score":1,"items":[{"name":"a","count":1.5}])")
                                         << "at items[0].count: expected an integer, found a fractional number";
    // The fault is in the top value itself, so the message has no "at" path.
    QTest::newRow("not an object") << QByteArray("[1]") << "expected an object, found an array";
    // QUuid itself accepts braces, so the decoder has to refuse them on its own.
    QTest::newRow("braced UUID") << QByteArray(R"({"id":"{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}","title":"T",)"
                                               R"("done":true,"score":1,"items":[]})")
                                 << "at id: \"{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}\" is not a UUID";
    QTest::newRow("relative URL") << body(R"("title":"T","done":true,"score":1,"items":[],"link":"a/b")")
                                  << "at link: \"a/b\" is not an absolute URL";
    QTest::newRow("garbage UUID") << QByteArray(R"({"id":"x","title":"T","done":true,"score":1,"items":[]})")
                                  << "at id: \"x\" is not a UUID";
}

void tst_Json::decodesRecords()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    try {
        const Record record = decodeJsonText<Record>(text);
        QVERIFY2(error.isEmpty(), "decoding should have failed");
        // Rows that decode have to use this id and the title "T".
        QCOMPARE(record.id, QUuid(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")));
        QCOMPARE(record.title, QStringLiteral("T"));
    } catch (const JsonError &caught) {
        // If a row that should decode throws, error is empty and the comparison fails with the
        // message shown.
        QCOMPARE(QString::fromUtf8(caught.what()), error);
    }
}

void tst_Json::encodesRecordsLeavingAbsentFieldsOut()
{
    // done and score keep their defaults and are still written, as false and 0.0, while the empty
    // optionals are left out. The UUID is given in lower case and written in upper case.
    Record record;
    record.id = QUuid(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    record.title = QStringLiteral("T");
    record.items = {Item{QStringLiteral("a"), std::nullopt}, Item{QStringLiteral("b"), 3}};
    QCOMPARE(writeJson(record.toJson()),
             QByteArray(R"({"done":false,"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","items":[{"name":"a"},)"
                        R"({"count":3,"name":"b"}],"score":0.0,"title":"T"})"));

    record.dueDate = QDateTime(QDate(2024, 5, 1), QTime(12, 30), Qt::UTC);
    // The blank in the path has to be written as %20 for the link to read back as the same URL.
    record.link = QUrl::fromLocalFile(QStringLiteral("/p/My App/a.swift"));
    QCOMPARE(record.toJson()["link"], Json("file:///p/My%20App/a.swift"));
    // Goes through text and not just through a Json value, so writer and parser take part in the
    // round trip.
    const Record back = decodeJson<Record>(parseJson(writeJson(record.toJson())));
    QCOMPARE(back.dueDate, record.dueDate);
    QCOMPARE(back.items.size(), 2);
    QCOMPARE(back.items[1].count, std::optional<qint64>(3));
    QCOMPARE(back.link, record.link);
    QVERIFY(!back.note);
}

// The same error for the same fault, or the same bytes written back.
void tst_Json::fieldTableCodesAsWrittenByHand()
{
    QFETCH(QByteArray, text);
    // Takes either decoding function and parses inside the try, so that a failure also becomes a
    // text to compare.
    const auto roundTrip = [&text](auto decode) {
        try {
            return QString::fromUtf8(writeJson(decode(parseJson(text)).toJson()));
        } catch (const JsonError &error) {
            return QStringLiteral("error: ") + QString::fromUtf8(error.what());
        }
    };
    const QString byHand = roundTrip([](const Json &json) { return Record::fromJson(json); });
    QCOMPARE(roundTrip([](const Json &json) { return TabledRecord::fromJson(json); }), byHand);
}

void tst_Json::readsTextAsThroughADocument_data()
{
    // Brings the columns along with the rows. The error column stays "" in the rows added below,
    // even for texts that are refused, because the test compares two ways of reading and doesn't
    // look at it.
    decodesRecords_data();
    const QByteArray id = R"("id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f")";
    const QByteArray rest = R"("done":true,"score":1,"items":[])";
    const auto body = [&](const QByteArray &fields) { return "{" + id + "," + rest + "," + fields + "}"; };
    // A document keeps the last value, so the direct reader has to overwrite "A" with "B".
    QTest::newRow("repeated key: the last") << body(R"("title":"A","title":"B")") << "";
    // The later null has to clear the note that was already read.
    QTest::newRow("repeated optional, the last null") << body(R"("title":"T","note":"n","note":null)") << "";
    // In a document the 5 is replaced before decoding starts, so the direct reader may not fail as
    // soon as it meets it.
    QTest::newRow("repeated, the first of the wrong kind") << body(R"("title":5,"title":"T")") << "";
    QTest::newRow("repeated, the last of the wrong kind") << body(R"("title":"T","title":5)") << "";
    QTest::newRow("escaped key and text") << body(R"("ti\u0074le":"\u00e9\n\"q\"","note":"\ud83d\ude00")") << "";
    QTest::newRow("white space") << QByteArray(" \t\r\n{ " + id + " ,\n \"title\" : \"T\" , \"done\" : true , "
                                              "\"score\" : 1 , \"items\" : [ ] }\n ")
                                 << "";
    QTest::newRow("nil UUID") << QByteArray(R"({"id":"00000000-0000-0000-0000-000000000000","title":"T",)" + rest + "}")
                              << "";
    QTest::newRow("upper-case UUID") << QByteArray(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","title":"T",)" + rest + "}")
                                     << "";
    // The length and the dashes are right, but the last character g is no hexadecimal digit.
    QTest::newRow("36 characters, no UUID") << QByteArray(R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5g","title":"T",)" + rest + "}")
                                           << "";
    // With é as two bytes this is 36 bytes long but just 35 characters, so a check of the byte
    // length alone would let it through.
    QTest::newRow("UUID of non-ASCII text") << QByteArray("{\"id\":\"e621e1f8-c36c-495a-93fc-0c247a3e6e\xc3\xa9\",\"title\":\"T\","
                                                          + rest + "}")
                                            << "";
    QTest::newRow("unknown keys of every kind")
        << body(R"("title":"T","x":{"a":[1,-2.5e3,{"b":null}],"c":true},"y":[],"z":"s","n":null)") << "";
    // No field takes this value, yet parseJson refuses the whole text because of it, so a skipped
    // number has to be checked as well.
    QTest::newRow("a number beyond a double") << body(R"("title":"T","x":1e999)") << "";
    QTest::newRow("trailing text") << body(R"("title":"T")") + "x" << "";
    QTest::newRow("trailing comma") << QByteArray("{" + id + R"(,"title":"T",)" + rest + ",}") << "";
    QTest::newRow("no colon") << body(R"("title" "T")") << "";
    // Drops the closing brace.
    QTest::newRow("cut short") << body(R"("title":"T")").chopped(1) << "";
    QTest::newRow("byte-order mark") << "\xef\xbb\xbf" + body(R"("title":"T")") << "";
    QTest::newRow("invalid UTF-8") << body("\"title\":\"\xff\"") << "";
    QTest::newRow("control character") << body("\"title\":\"a\tb\"") << "";
    QTest::newRow("empty object") << QByteArray("{}") << "";
    // 600 levels exceed the limit of 512, which has to hold within skipped values too.
    QTest::newRow("nested deeper than allowed") << body(R"("title":"T","x":)" + nested(600)) << "";
}

// The same value or the same error as the document gives, for a record and
// for a list of two.
void tst_Json::readsTextAsThroughADocument()
{
    QFETCH(QByteArray, text);
    QCOMPARE(outcome([&] { return decodeJsonText<TabledRecord>(text); }),
             outcome([&] { return decodeJson<TabledRecord>(parseJson(text)); }));
    // Inside a list the error paths gain an index, and positions move. A byte-order mark no longer
    // stands at the start of the text.
    const QByteArray list = "[" + text + " , " + text + "]";
    QCOMPARE(outcome([&] { return decodeJsonText<QList<TabledRecord>>(list); }),
             outcome([&] { return decodeJson<QList<TabledRecord>>(parseJson(list)); }));
}

void tst_Json::numberFields_data()
{
    QTest::addColumn<QByteArray>("text");
    // Picks the type to decode into in numberFields; a name without a branch there is decoded as
    // float.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("error");   // empty: decodes
    QTest::newRow("int64 max") << QByteArray("9223372036854775807") << "qint64" << "";
    // 2^63 is still a valid unsigned value in the document, and must be refused instead of
    // wrapping round to a negative qint64.
    QTest::newRow("past int64") << QByteArray("9223372036854775808") << "qint64"
                                << "integer 9223372036854775808 is out of range";
    // 2^31, one more than a 32-bit int holds.
    QTest::newRow("past int") << QByteArray("2147483648") << "int" << "integer 2147483648 is out of range";
    QTest::newRow("integer as double") << QByteArray("3") << "double" << "";
    QTest::newRow("float") << QByteArray("0.25") << "float" << "";
    // Fine as a double, but a float ends at about 3.4e38. The message gives the number in its
    // printed form, 1e+300.
    QTest::newRow("past float") << QByteArray("1e300") << "float" << "number 1e+300 is out of range";
    QTest::newRow("boolean as integer") << QByteArray("true") << "qint64" << "expected an integer, found a boolean";
}

void tst_Json::numberFields()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, type);
    QFETCH(QString, error);
    // Parsed outside the try, as each row is valid JSON and just the decoding is under test.
    const Json value = parseJson(text);
    try {
        if (type == QLatin1String("qint64"))
            decodeJson<qint64>(value);
        else if (type == QLatin1String("int"))
            decodeJson<int>(value);
        else if (type == QLatin1String("double"))
            decodeJson<double>(value);
        else
            decodeJson<float>(value);
        QVERIFY2(error.isEmpty(), "decoding should have failed");
    } catch (const JsonError &caught) {
        QCOMPARE(QString::fromUtf8(caught.what()), error);
    }
}

DOVERAZ_TEST_MAIN(tst_Json)
#include "tst_Json.moc"
