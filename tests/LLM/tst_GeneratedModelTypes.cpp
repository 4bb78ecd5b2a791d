/*
 * Pins down the JSON form of ParamStruct and AutogenRelationStruct and of the two enums they use.
 * The enum texts are checked in both directions, tables of small JSON objects state which inputs
 * decode and which are refused, and a last test compares the written bytes. The tests share no
 * state, and each table is tied to its test method by the _data suffix.
 */
#include "Doveraz/LLM/AutogenRelationStruct.h"
#include "Doveraz/LLM/ParamStruct.h"
#include "support/JsonDecodes.h"
#include "support/TestMain.h"

using namespace doveraz;
using doveraz::test::decodes;

class tst_GeneratedModelTypes : public QObject
{
    Q_OBJECT

private slots:
    void rawTextsRoundTrip();
    void decodesOrRejectsAParameter_data();
    void decodesOrRejectsAParameter();
    void decodesOrRejectsARelation_data();
    void decodesOrRejectsARelation();
    void writesEveryField();
};

void tst_GeneratedModelTypes::rawTextsRoundTrip()
{
    QStringList parameterTexts;
    // Walking the list of types means that an entry added to it is tested for the round trip
    // without further work here.
    for (ParameterType type : allParameterTypes) {
        parameterTexts.append(rawValue(type));
        QCOMPARE(parameterTypeFromRawValue(rawValue(type)), type);
    }
    // Compared unsorted, so both the spelling and the order of allParameterTypes are fixed; a new
    // or moved type fails here.
    QCOMPARE(parameterTexts, (QStringList{"bool", "datetime", "double", "float", "id", "int", "string"}));

    QStringList relationTexts;
    for (RelationType type : allRelationTypes) {
        relationTexts.append(rawValue(type));
        QCOMPARE(relationTypeFromRawValue(rawValue(type)), type);
    }
    QCOMPARE(relationTexts, (QStringList{"child", "children", "sibling", "parent"}));

    // Matching heeds case, and a text outside the set gives an empty optional, not some default
    // type.
    QCOMPARE(parameterTypeFromRawValue("Bool"), std::nullopt);
    QCOMPARE(relationTypeFromRawValue(""), std::nullopt);
}

void tst_GeneratedModelTypes::decodesOrRejectsAParameter_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("decodable");
    QTest::newRow("complete") << QByteArray(R"({"name":"n","type":"float","required":false})") << true;
    // Unknown keys are ignored whatever their value, here an empty array.
    QTest::newRow("extra key") << QByteArray(R"({"name":"n","type":"id","required":true,"x":[]})") << true;
    QTest::newRow("missing name") << QByteArray(R"({"type":"id","required":true})") << false;
    QTest::newRow("missing required") << QByteArray(R"({"name":"n","type":"id"})") << false;
    // A text that names no known type fails the whole object; it is neither dropped nor replaced.
    QTest::newRow("type outside the set") << QByteArray(R"({"name":"n","type":"uuid","required":true})") << false;
    QTest::newRow("type not text") << QByteArray(R"({"name":"n","type":3,"required":true})") << false;
    // No conversion to bool takes place: "yes" is refused, as is null in the relation table below.
    QTest::newRow("required as text") << QByteArray(R"({"name":"n","type":"int","required":"yes"})") << false;
}

void tst_GeneratedModelTypes::decodesOrRejectsAParameter()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, decodable);
    // Success or refusal is all that is compared; the decoded values are not looked at here.
    QCOMPARE(decodes<ParamStruct>(json), decodable);
}

void tst_GeneratedModelTypes::decodesOrRejectsARelation_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("decodable");
    QTest::newRow("parent") << QByteArray(R"({"fromModel":"a","toModel":"b","type":"parent","required":true})") << true;
    QTest::newRow("missing toModel") << QByteArray(R"({"fromModel":"a","type":"child","required":true})") << false;
    // The capital alone makes the type unknown, since "child" is accepted.
    QTest::newRow("type outside the set")
        << QByteArray(R"({"fromModel":"a","toModel":"b","type":"Child","required":true})") << false;
    // Null does not count as false for a required flag.
    QTest::newRow("required null") << QByteArray(R"({"fromModel":"a","toModel":"b","type":"child","required":null})")
                                   << false;
}

void tst_GeneratedModelTypes::decodesOrRejectsARelation()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, decodable);
    QCOMPARE(decodes<AutogenRelationStruct>(json), decodable);
}

void tst_GeneratedModelTypes::writesEveryField()
{
    // The initialiser goes by field position (name, type, required), while the expected text has
    // its keys in alphabetical order. A false flag is written out too, not left off.
    QCOMPARE(writeJson(ParamStruct{"isDone", ParameterType::bool_, false}.toJson()),
             QByteArray(R"({"name":"isDone","required":false,"type":"bool"})"));
    QCOMPARE(writeJson(AutogenRelationStruct{"user", "post", RelationType::children, true}.toJson()),
             QByteArray(R"({"fromModel":"user","required":true,"toModel":"post","type":"children"})"));
}

DOVERAZ_TEST_MAIN(tst_GeneratedModelTypes)
#include "tst_GeneratedModelTypes.moc"
