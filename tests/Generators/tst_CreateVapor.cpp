#include "Doveraz/Generators/CreateUtilitiesError.h"
#include "Doveraz/Generators/CreateVapor.h"
#include "support/TestMain.h"

using namespace doveraz;
using namespace doveraz::Create;

class tst_CreateVapor : public QObject
{
    Q_OBJECT

private slots:
    void names_data();
    void names();
    void modelNameCheck_data();
    void modelNameCheck();
};

void tst_CreateVapor::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("capitalized");
    QTest::addColumn<QString>("key");
    QTest::newRow("lower") << "post" << "Post" << "post";
    QTest::newRow("camel") << "blogPost" << "BlogPost" << "blogpost";
    QTest::newRow("file name") << "Post.swift" << "Post.swift" << "post";
    QTest::newRow("path") << "Sources/App/Models/Order.swift" << "Sources/App/Models/Order.swift" << "order";
}

void tst_CreateVapor::names()
{
    QFETCH(QString, name);
    QFETCH(QString, capitalized);
    QFETCH(QString, key);
    QCOMPARE(Vapor::capitalizedName(name), capitalized);
    QCOMPARE(Vapor::modelKey(name), key);
}

void tst_CreateVapor::modelNameCheck_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::newRow("identifiers") << QStringList{"post", "orderItem", "_draft", "Café"} << "";
    QTest::newRow("a path") << QStringList{"post", "../evil"} << "Invalid model name in the data model: ../evil";
    QTest::newRow("a space") << QStringList{"order item"} << "Invalid model name in the data model: order item";
    QTest::newRow("leading digit") << QStringList{"1post"} << "Invalid model name in the data model: 1post";
    QTest::newRow("empty") << QStringList{""} << "Invalid model name in the data model: ";
    QTest::newRow("same once capitalised") << QStringList{"post", "Post"} << "Two models of the data model are both named Post.";
}

void tst_CreateVapor::modelNameCheck()
{
    QFETCH(QStringList, names);
    QFETCH(QString, error);
    try {
        Vapor::checkModelNames(names);
        QVERIFY2(error.isEmpty(), "accepted");
    } catch (const CreateUtilitiesError &thrown) {
        QCOMPARE(thrown.description(), error);
        QCOMPARE(thrown.code(), 2);
        QCOMPARE(thrown.domain(), QStringLiteral("CreateUtilities"));
    }
}

DOVERAZ_TEST_MAIN(tst_CreateVapor)
#include "tst_CreateVapor.moc"
