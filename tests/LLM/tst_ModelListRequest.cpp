/*
 * Checks both sides of a structured model answer: the JSON schema that ModelListRequest offers and
 * the decoding of what comes back. The schema is walked recursively to list its object levels, so
 * that the rules for closed and required members are checked at each depth, and its enums are
 * compared with the C++ types. A complete sample answer is then decoded and written back, and a
 * table of altered answers shows what is ignored and what fails the decoding as a whole.
 */
#include "Doveraz/LLM/ModelListRequest.h"
#include "support/JsonDecodes.h"
#include "support/TestMain.h"

using namespace doveraz;

namespace {

// Every object of the schema, with where it sits ("models.items.parameters.items").
void collectObjects(const Json &schema, const QString &where, QList<std::pair<QString, Json>> &objects)
{
    // A missing "type" reads as empty text and matches neither branch, so plain values end the
    // recursion. The calls receive single property schemas, not the properties map itself, so a
    // property that happens to be named "type" is not mistaken for the keyword.
    if (schema.value("type", "") == "object") {
        // Added before its properties are visited, so an outer object precedes the inner ones and
        // the root comes first with an empty path.
        objects.append({where, schema});
        for (const auto &[name, property] : schema.at("properties").items())
            collectObjects(property, where.isEmpty() ? QString::fromStdString(name) : where + u'.' + QString::fromStdString(name), objects);
    } else if (schema.value("type", "") == "array") {
        // An array is not listed itself but adds a step to the path: "models" leads to
        // "models.items".
        collectObjects(schema.at("items"), where + QStringLiteral(".items"), objects);
    }
}

// Sorted, so that comparisons do not hang on the order in which the JSON type stores its keys.
QStringList keysOf(const Json &object)
{
    QStringList keys;
    for (const auto &[key, value] : object.items())
        keys.append(QString::fromStdString(key));
    keys.sort();
    return keys;
}

// Each element has to be a string; get() throws on any other kind.
QStringList sortedTexts(const Json &array)
{
    QStringList texts;
    for (const Json &text : array)
        texts.append(QString::fromStdString(text.get<std::string>()));
    texts.sort();
    return texts;
}

// Covers a model with parameters, one with an empty list, and a relation between the two.
const char *validAnswer = R"({
  "models": [{
    "name": "post",
    "parameters": [{"name": "title", "type": "string", "required": true},
                   {"name": "publishedAt", "type": "datetime", "required": false}],
    "fullVaporModelSource": "final class Post {}",
    "fullVaporMigrationSource": "struct PostMigration {}"
  }, {
    "name": "tag", "parameters": [], "fullVaporModelSource": "m", "fullVaporMigrationSource": "g"
  }],
  "relations": [{"fromModel": "post", "toModel": "tag", "type": "sibling", "required": false}]
})";

} // namespace

class tst_ModelListRequest : public QObject
{
    Q_OBJECT

private slots:
    void wrapsTheSchemaInAStrictFormat();
    void everyObjectLevelIsClosedAndFullyRequired();
    void offersTheValueSetsOfTheTypes();
    void decodesAnAnswer();
    void decodesOrRejectsAnswers_data();
    void decodesOrRejectsAnswers();
};

void tst_ModelListRequest::wrapsTheSchemaInAStrictFormat()
{
    // The flag selects the form: false wraps the schema in a "format" object, true returns the
    // bare schema.
    const Json wrapped = ModelListRequest::responseFormat(false);
    QCOMPARE(keysOf(wrapped), QStringList{"format"});
    // Refers into wrapped, which therefore has to stay alive for the rest of the test.
    const Json &format = wrapped.at("format");
    QCOMPARE(keysOf(format), (QStringList{"name", "schema", "strict", "type"}));
    QCOMPARE(format.at("name"), Json("model_list"));
    QCOMPARE(format.at("type"), Json("json_schema"));
    QCOMPARE(format.at("strict"), Json(true));

    const Json bare = ModelListRequest::responseFormat(true);
    // Both forms must carry the same schema, so the checks on the bare one below hold for the
    // wrapped one as well.
    QCOMPARE(format.at("schema"), bare);
    QCOMPARE(bare.at("type"), Json("object"));
    QCOMPARE(bare.at("additionalProperties"), Json(false));
    // JSON arrays compare in order, so this fixes "models" before "relations", not just the two
    // names.
    QCOMPARE(bare.at("required"), Json::parse(R"(["models","relations"])"));
    QCOMPARE(keysOf(bare.at("properties").at("models")), (QStringList{"description", "items", "type"}));
    QCOMPARE(bare.at("properties").at("models").at("description"),
             Json("The array of generated models and associated Vapor model and migration source."));
}

void tst_ModelListRequest::everyObjectLevelIsClosedAndFullyRequired()
{
    QList<std::pair<QString, Json>> objects;
    collectObjects(ModelListRequest::responseFormat(true), QString(), objects);

    QStringList places;
    for (const auto &[where, object] : objects) {
        places.append(where);
        // The path is printed on failure to show which level is open; for the root it is empty.
        QVERIFY2(object.at("additionalProperties") == Json(false), qPrintable(where));
        // Strict schemas want each property listed as required, so a property added without its
        // entry in "required" fails here.
        QCOMPARE(sortedTexts(object.at("required")), keysOf(object.at("properties")));
        QCOMPARE(keysOf(object), (QStringList{"additionalProperties", "properties", "required", "type"}));
    }
    // Proves that the walk reached the four levels. Without it, a schema in which no object was
    // found would pass the loop above unchecked.
    QCOMPARE(places, (QStringList{"", "models.items", "models.items.parameters.items", "relations.items"}));
}

void tst_ModelListRequest::offersTheValueSetsOfTheTypes()
{
    const Json schema = ModelListRequest::responseFormat(true);
    const Json &models = schema.at("properties").at("models").at("items");
    const Json &parameterType = models.at("properties").at("parameters").at("items").at("properties").at("type");
    // Fixes the order in which the types are offered, which differs from the order of
    // allParameterTypes; the sorted comparison below ties the two sets together.
    QCOMPARE(parameterType.at("enum"), Json::parse(R"(["double","id","string","bool","datetime","int","float"])"));
    QStringList rawTexts;
    for (ParameterType type : allParameterTypes)
        rawTexts.append(rawValue(type));
    rawTexts.sort();
    // A type added to the C++ list but not to the schema, or the other way round, is caught here.
    QCOMPARE(sortedTexts(parameterType.at("enum")), rawTexts);

    const Json &relationType = schema.at("properties").at("relations").at("items").at("properties").at("type");
    // "parent" is left out of the offer although RelationType has it and the decoder accepts it,
    // as a row further down shows. The two sets are therefore not compared as they are for
    // parameters.
    QCOMPARE(relationType.at("enum"), Json::parse(R"(["child","children","sibling"])"));
}

void tst_ModelListRequest::decodesAnAnswer()
{
    const auto answer = decodeJsonText<ModelListRequest>(validAnswer);
    QCOMPARE(answer.models.size(), 2);
    QCOMPARE(answer.models[0].name, QStringLiteral("post"));
    QCOMPARE(answer.models[0].parameters,
             (QList<ParamStruct>{{"title", ParameterType::string, true}, {"publishedAt", ParameterType::datetime, false}}));
    QCOMPARE(answer.models[0].fullVaporMigrationSource, QStringLiteral("struct PostMigration {}"));
    // Fields go by position: origin, destination, type, required.
    QCOMPARE(answer.relations, (QList<AutogenRelationStruct>{{"post", "tag", RelationType::sibling, false}}));
    // Written back it reads the same.
    QCOMPARE(decodeJson<ModelListRequest>(answer.toJson()), answer);
}

void tst_ModelListRequest::decodesOrRejectsAnswers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("decodable");

    // A complete model, used below as the sound neighbour of a broken one.
    const QByteArray model = R"({"name":"a","parameters":[],"fullVaporModelSource":"s","fullVaporMigrationSource":"m"})";
    QTest::newRow("empty lists") << QByteArray(R"({"models":[],"relations":[]})") << true;
    // Decoding is wider than the schema, which does not offer this type.
    QTest::newRow("parent relation decodes")
        << QByteArray(R"({"models":[],"relations":[{"fromModel":"a","toModel":"b","type":"parent","required":true}]})")
        << true;
    QTest::newRow("extra key in a model ignored")
        << QByteArray(R"({"models":[{"name":"a","parameters":[],"fullVaporModelSource":"s","fullVaporMigrationSource":"m","extra":1}],"relations":[]})")
        << true;
    // An error two lists deep is not confined to its parameter or its model: the whole answer is
    // refused.
    QTest::newRow("bad parameter type")
        << QByteArray(R"({"models":[{"name":"a","parameters":[{"name":"x","type":"uuid","required":true}],"fullVaporModelSource":"s","fullVaporMigrationSource":"m"}],"relations":[]})")
        << false;
    QTest::newRow("parameter type in capitals")
        << QByteArray(R"({"models":[{"name":"a","parameters":[{"name":"x","type":"String","required":true}],"fullVaporModelSource":"s","fullVaporMigrationSource":"m"}],"relations":[]})")
        << false;
    QTest::newRow("bad relation type")
        << QByteArray(R"({"models":[],"relations":[{"fromModel":"a","toModel":"b","type":"cousin","required":true}]})")
        << false;
    // The first model is valid and the second lacks its migration source, yet no partial list is
    // returned. Starting with a QByteArray makes the plus signs join bytes.
    QTest::newRow("one model without its migration fails the whole")
        << QByteArray(R"({"models":[)" + model + R"(,{"name":"b","parameters":[],"fullVaporModelSource":"s"}],"relations":[]})")
        << false;
    QTest::newRow("parameter without required")
        << QByteArray(R"({"models":[{"name":"a","parameters":[{"name":"x","type":"int"}],"fullVaporModelSource":"s","fullVaporMigrationSource":"m"}],"relations":[]})")
        << false;
    // An empty list is fine, as the first row shows, but a missing or null one is not taken as
    // empty.
    QTest::newRow("relations missing") << QByteArray(R"({"models":[]})") << false;
    QTest::newRow("relations null") << QByteArray(R"({"models":[],"relations":null})") << false;
    QTest::newRow("models of the wrong kind") << QByteArray(R"({"models":{},"relations":[]})") << false;
    QTest::newRow("not an object") << QByteArray(R"([])") << false;
}

void tst_ModelListRequest::decodesOrRejectsAnswers()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, decodable);
    // A row that decodes is not examined further; the values themselves are checked in
    // decodesAnAnswer().
    QCOMPARE(test::decodes<ModelListRequest>(answer), decodable);
}

DOVERAZ_TEST_MAIN(tst_ModelListRequest)
#include "tst_ModelListRequest.moc"
