/*
 * Checks the JSON type, which holds a value of any JSON kind in a QVariant. Text is parsed into
 * Json, turned into JSON by fromJson and written back through toJson, and the tables compare both
 * the Qt type in the middle and the text at the end. Further slots start from variants built in
 * code, from input that must be refused, and from a record that has a JSON field. Nothing is
 * shared between the slots.
 */
#include "Doveraz/Model/JSON.h"
#include "support/TestMain.h"

#include <limits>

using namespace doveraz;

namespace {

// Parsing comes first and its JsonError passes through unhandled, which malformedTextStillFails
// relies on.
JSON decoded(const QByteArray &text)
{
    return JSON::fromJson(parseJson(text));
}

QByteArray written(const JSON &json)
{
    return writeJson(json.toJson());
}

// A wire record with a field of no fixed shape, as the structured-answer format has.
struct SchemaHolder
{
    QString name;
    JSON schema;

    static SchemaHolder fromJson(const Json &json)
    {
        // The values are given in the order in which the members are declared. Both keys must be
        // present, though a null schema is accepted.
        return {required<QString>(json, "name"), required<JSON>(json, "schema")};
    }
    Json toJson() const
    {
        Json json = Json::object();
        set(json, "name", name);
        set(json, "schema", schema);
        return json;
    }
};

} // namespace

class tst_JSON : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void objectMembersKeepTheirKinds();
    void writesValuesBuiltInCode_data();
    void writesValuesBuiltInCode();
    void refusesNonFiniteNumbers();
    void malformedTextStillFails();
    void travelsInsideWireRecords();
    void codingKeys();
};

void tst_JSON::roundTrip_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("kind");   // of the decoded top-level value
    QTest::addColumn<QByteArray>("written");
    // Members are written in alphabetical order, whatever order they came in: i, f, s, b, n, a, o
    // turn into a, b, f, i, n, o, s.
    QTest::newRow("object of every kind")
        << QByteArray(R"({"i":1,"f":2.5,"s":"t","b":true,"n":null,"a":[1,"x"],"o":{}})") << "QVariantMap"
        << QByteArray(R"({"a":[1,"x"],"b":true,"f":2.5,"i":1,"n":null,"o":{},"s":"t"})");
    // At the top level null becomes an empty map and is written as {}. Inside an array or object
    // it stays null, as other rows show.
    QTest::newRow("top-level null") << QByteArray("null") << "QVariantMap" << QByteArray("{}");
    QTest::newRow("top-level integer") << QByteArray("42") << "qlonglong" << QByteArray("42");
    QTest::newRow("top-level negative integer") << QByteArray("-9223372036854775808") << "qlonglong"
                                                << QByteArray("-9223372036854775808");
    QTest::newRow("top-level fraction") << QByteArray("2.5") << "double" << QByteArray("2.5");
    // The kind follows the spelling and not the value: 3.0 is a double and keeps its fraction when
    // written, while 42 is an integer.
    QTest::newRow("integral fraction") << QByteArray("3.0") << "double" << QByteArray("3.0");
    // This is 2^64 - 1, which does not fit a signed 64-bit integer. It is read as a double and
    // rounded, so the digits written differ from those read.
    QTest::newRow("past int64 is a number") << QByteArray("18446744073709551615") << "double"
                                            << QByteArray("1.8446744073709552e+19");
    QTest::newRow("top-level true") << QByteArray("true") << "bool" << QByteArray("true");
    QTest::newRow("top-level false") << QByteArray("false") << "bool" << QByteArray("false");
    QTest::newRow("top-level text") << QByteArray(R"("caf\u00e9")") << "QString" << QByteArray("\"caf\xc3\xa9\"");
    QTest::newRow("empty array") << QByteArray("[]") << "QVariantList" << QByteArray("[]");
    QTest::newRow("empty object") << QByteArray("{}") << "QVariantMap" << QByteArray("{}");
    // Nulls keep their places, so the index of "a" is still 2.
    QTest::newRow("array keeps nulls in place") << QByteArray("[1,null,\"a\",null]") << "QVariantList"
                                                << QByteArray("[1,null,\"a\",null]");
    QTest::newRow("nested") << QByteArray(R"({"p":{"q":[[{"r":[]}],{}]}})") << "QVariantMap"
                            << QByteArray(R"({"p":{"q":[[{"r":[]}],{}]}})");
}

void tst_JSON::roundTrip()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, kind);
    QFETCH(QByteArray, written);
    const JSON json = decoded(text);
    QCOMPARE(QString::fromLatin1(json.value.metaType().name()), kind);
    // The fetched variable hides the helper of the same name inside this slot, hence the leading
    // colons.
    QCOMPARE(::written(json), written);
    // Decoding the written text must give an equal value. This holds for the top-level null too,
    // since {} also decodes to an empty map.
    QCOMPARE(decoded(written), json);
}

void tst_JSON::objectMembersKeepTheirKinds()
{
    const QVariantMap object = decoded(R"({"i":1,"f":2.5,"s":"t","b":true,"n":null,"a":[1],"o":{}})").value.toMap();
    // Seven members, the null one included: a null is kept as an entry and not dropped.
    QCOMPARE(object.size(), 7);
    QCOMPARE(object["i"].typeId(), QMetaType::LongLong);
    QCOMPARE(object["f"].typeId(), QMetaType::Double);
    QCOMPARE(object["s"].typeId(), QMetaType::QString);
    QCOMPARE(object["b"].typeId(), QMetaType::Bool);
    QVERIFY(JSON::isNull(object["n"]));
    QCOMPARE(object["a"].typeId(), QMetaType::QVariantList);
    QCOMPARE(object["o"].typeId(), QMetaType::QVariantMap);
    QVERIFY(object["o"].toMap().isEmpty());
}

// Variants made in code can hold types that no JSON text produces, such as dates, string lists and
// hashes. Each row gives such a value, or an ordinary one for comparison, and the text it is
// written as.
void tst_JSON::writesValuesBuiltInCode_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("written");
    // A date has no JSON counterpart. It is written as null at any of the three depths tried
    // below, without an exception and without losing its key or place.
    const QDateTime date(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
    QTest::newRow("a date is null") << QVariant(date) << QByteArray("null");
    QTest::newRow("a date inside an object is null") << QVariant(QVariantMap{{"d", date}, {"k", "v"}})
                                                     << QByteArray(R"({"d":null,"k":"v"})");
    QTest::newRow("a date inside an array is null") << QVariant(QVariantList{1, date}) << QByteArray("[1,null]");
    QTest::newRow("an invalid variant is null") << QVariant() << QByteArray("null");
    QTest::newRow("the null marker") << JSON::null() << QByteArray("null");
    QTest::newRow("a text list is an array") << QVariant(QStringList{"a", "b"}) << QByteArray(R"(["a","b"])");
    QTest::newRow("a hash is an object") << QVariant(QVariantHash{{"k", 1}}) << QByteArray(R"({"k":1})");
    QTest::newRow("int is an integer") << QVariant(7) << QByteArray("7");
    // A bool must not pass for a number: the list is written with true and false, not with 1 and
    // 0.
    QTest::newRow("bool is no integer") << QVariant(QVariantList{true, false}) << QByteArray("[true,false]");
    QTest::newRow("a schema") << QVariant(QVariantMap{{"type", "object"},
                                                      {"properties", QVariantMap{{"name", QVariantMap{{"type", "string"}}}}},
                                                      {"required", QStringList{"name"}},
                                                      {"additionalProperties", false}})
                              << QByteArray(R"({"additionalProperties":false,"properties":{"name":{"type":"string"}},)"
                                            R"("required":["name"],"type":"object"})");
}

void tst_JSON::writesValuesBuiltInCode()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, written);
    QCOMPARE(::written(JSON(value)), written);
}

// JSON has no notation for NaN or infinity, so writing them throws. The second value lies in a
// list inside a map, which shows that the check reaches nested values.
void tst_JSON::refusesNonFiniteNumbers()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QVERIFY_THROWS_EXCEPTION(JsonError, JSON(nan).toJson());
    QVERIFY_THROWS_EXCEPTION(JsonError, JSON(QVariantMap{{"a", QVariantList{1, std::numeric_limits<double>::infinity()}}}).toJson());
}

void tst_JSON::malformedTextStillFails()
{
    QVERIFY_THROWS_EXCEPTION(JsonError, decoded("{\"a\":"));
    // A hundred thousand open brackets must end in a JsonError as well, and not in a stack
    // exhausted by one nested call per bracket.
    QVERIFY_THROWS_EXCEPTION(JsonError, decoded(QByteArray(100000, '[')));
}

void tst_JSON::travelsInsideWireRecords()
{
    const auto holder = decodeJsonText<SchemaHolder>(R"({"name":"n","schema":{"type":"object","max":3}})");
    // The integer kind survives inside a record: 3 is still a LongLong and is written as 3, not
    // 3.0.
    QCOMPARE(holder.schema.value.toMap().value("max").typeId(), QMetaType::LongLong);
    QCOMPARE(writeJson(holder.toJson()), QByteArray(R"({"name":"n","schema":{"max":3,"type":"object"}})"));

    // A scalar where the record expects an object still decodes: the type never fails.
    QCOMPARE(decodeJsonText<SchemaHolder>(R"({"name":"n","schema":null})").schema, JSON());
}

// A key made from an index keeps the number and also its text form, -3 and "-3". A key made from a
// name has no number.
void tst_JSON::codingKeys()
{
    const auto byName = JSONCodingKeys::fromString("name");
    QCOMPARE(byName.stringValue, QStringLiteral("name"));
    QVERIFY(!byName.intValue);
    const auto byIndex = JSONCodingKeys::fromInt(-3);
    QCOMPARE(byIndex.stringValue, QStringLiteral("-3"));
    QCOMPARE(byIndex.intValue, std::optional<int>(-3));
}

DOVERAZ_TEST_MAIN(tst_JSON)
#include "tst_JSON.moc"
