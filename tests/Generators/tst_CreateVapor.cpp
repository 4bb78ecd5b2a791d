/*
 * Checks the Swift sources and folders the Vapor generator makes, piece by piece, without running
 * a whole project creation. Qt Test calls the private slots in the order they are declared, and a
 * slot with a matching _data slot once for each row that one adds. Some slots compare returned
 * text or thrown errors, others write a package into a temporary folder and read it back. The
 * slots share no members, so each builds its own models and relations with the two helpers below.
 * Much of the expected text includes its tabs and line breaks, so a change of spacing in a
 * template shows here.
 */
#include "Doveraz/Generators/CreateUtilitiesError.h"
#include "Doveraz/Generators/CreateVapor.h"
#include "GeneratorTestSupport.h"
#include "SwiftSyntax.h"
#include "support/TestMain.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

using namespace doveraz;
using namespace doveraz::Create;
using namespace doveraz::test;

namespace {

// Both sources are whole Swift declarations, so the files written from them can pass the syntax
// check in everyTypedNameGivesSwiftThatParses. The name goes in as given; capitalising it for
// files and types is left to the code under test.
Vapor::GeneratedModel model(const QString &name)
{
    return {{}, name, QStringLiteral("final class %1 {}\n").arg(name), QStringLiteral("struct %1Migration {}\n").arg(name)};
}

// The direction matters: the routes register a controller for the from side, and none for a model
// that is only ever on the to side.
AutogenRelationStruct relation(const QString &from, const QString &to, RelationType type = RelationType::children)
{
    return {from, to, type, false};
}

} // namespace

// The class stands in a .cpp file, so the moc file has to be included after it at the end.
class tst_CreateVapor : public QObject
{
    Q_OBJECT

private slots:
    void names_data();
    void names();
    void modelNameCheck_data();
    void modelNameCheck();
    void snakeCase_data();
    void snakeCase();
    void nameIsEscapedForSwift_data();
    void nameIsEscapedForSwift();
    void configureNamesItsDatabases_data();
    void configureNamesItsDatabases();
    void noModelsSpliceNothing();
    void orderItemSplices();
    void controllerTemplateSplices();
    void writersMakeThePackage();
    void everyTypedNameGivesSwiftThatParses_data();
    void everyTypedNameGivesSwiftThatParses();
    void rewritingKeepsOtherFiles();
    void serverFolder_data();
    void serverFolder();
};

// The two functions treat a name differently. capitalizedName raises the first letter and keeps
// folders and extension, while modelKey drops both and lowers the case. OrderItem.swift and
// orderItem therefore share the key orderitem, so a relation can spell its model either way.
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
    // A model's name becomes a file name under Sources/App, so one with a path in it could be
    // written outside the package. The message gives the offending name, here the second of the
    // list.
    QTest::newRow("a path") << QStringList{"post", "../evil"} << "Invalid model name in the data model: ../evil";
    QTest::newRow("a space") << QStringList{"order item"} << "Invalid model name in the data model: order item";
    QTest::newRow("leading digit") << QStringList{"1post"} << "Invalid model name in the data model: 1post";
    QTest::newRow("empty") << QStringList{""} << "Invalid model name in the data model: ";
    // A letter by Unicode's word that Swift takes in no identifier.
    QTest::newRow("a letter Swift does not take") << QStringList{"a\u2e2fb"} << "Invalid model name in the data model: a\u2e2fb";
    QTest::newRow("an emoji") << QStringList{"post\U0001F680"} << "Invalid model name in the data model: post\U0001F680";
    // Both would be written to Models/Post.swift, one over the other, so names have to differ
    // after capitalising and not just as typed.
    QTest::newRow("same once capitalised") << QStringList{"post", "Post"} << "Two models of the data model are both named Post.";
}

void tst_CreateVapor::modelNameCheck()
{
    QFETCH(QStringList, names);
    QFETCH(QString, error);
    // A list accepted where the row expects an error fails on the QVERIFY2. A list refused where
    // the row expects none fails in the catch, since the thrown description is compared with an
    // empty one.
    try {
        Vapor::checkModelNames(names);
        QVERIFY2(error.isEmpty(), "accepted");
    } catch (const CreateUtilitiesError &thrown) {
        QCOMPARE(thrown.description(), error);
        QCOMPARE(thrown.code(), 2);
        QCOMPARE(thrown.domain(), QStringLiteral("CreateUtilities"));
    }
}

// A run of capitals is one word, except that its last capital starts the next word when lower-case
// letters follow: XMLParser splits into XML and Parser. Digits are a word of their own, so
// OAuth2Token gives O, Auth, 2 and Token.
void tst_CreateVapor::snakeCase_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("snake");
    QTest::newRow("two words") << "BlogPost" << "blog_post";
    QTest::newRow("acronym first") << "XMLParser" << "xml_parser";
    QTest::newRow("acronym then word") << "APIKey" << "api_key";
    QTest::newRow("digit then acronym") << "User2FA" << "user_2_fa";
    QTest::newRow("everything") << "OAuth2Token" << "o_auth_2_token";
    QTest::newRow("lower camel") << "orderItem" << "order_item";
    QTest::newRow("one word") << "post" << "post";
    QTest::newRow("empty") << "" << "";
}

void tst_CreateVapor::snakeCase()
{
    QFETCH(QString, text);
    QFETCH(QString, snake);
    QCOMPARE(Create::snakeCase(text), snake);
}

void tst_CreateVapor::nameIsEscapedForSwift_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("literal"); // what stands between the quotes of name: "…"
    QTest::newRow("plain") << "My Shop" << "My Shop";
    // The backslash has to be doubled as well as the quotes escaped; otherwise Swift would read
    // \(x) as an interpolation and look for an x in the manifest.
    QTest::newRow("quote and backslash") << "A \"B\" \\(x)" << "A \\\"B\\\" \\\\(x)";
    // A one-line Swift string literal cannot hold a raw line break, so it is written as a
    // backslash and an n.
    QTest::newRow("line break") << "Sh\nop" << "Sh\\nop";
    // The package is named as its folder is.
    QTest::newRow("surrounding blanks") << "  Padded Name  " << "Padded Name";
    // Templates are filled through tokens in double braces. Text put in for one token must not be
    // searched for further tokens, or this name would be replaced by the template's own contents.
    QTest::newRow("a token stays text") << "{{name}}{{migrations}}" << "{{name}}{{migrations}}";
}

void tst_CreateVapor::nameIsEscapedForSwift()
{
    QFETCH(QString, name);
    QFETCH(QString, literal);
    const QString package = Vapor::packageSource(name);
    // The indentation, both quotes and the comma are part of the match, so the literal has to be
    // the whole name and not a piece of a longer one.
    QVERIFY2(package.contains(QStringLiteral("    name: \"") + literal + QStringLiteral("\",\n")), qPrintable(package));
    QVERIFY(package.startsWith(QStringLiteral("// swift-tools-version:6.0\nimport PackageDescription\n")));
    // The number of dependencies is fixed here; adding one to the manifest or dropping one means
    // changing it.
    QCOMPARE(package.count(QStringLiteral(".package(url: \"https://github.com/")), 5);
}

// The base is the trimmed name in snake case. An unquoted PostgreSQL name cannot start with a
// digit, so 2048 Game becomes 2048_game and then _2048_game. A name that leaves no usable
// character gives app.
void tst_CreateVapor::configureNamesItsDatabases_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("own"); // a base the run gave the project; empty: none
    QTest::addColumn<QString>("base");
    QTest::newRow("spaces") << "My Shop" << "" << "my_shop";
    QTest::newRow("surrounding blanks") << "  Shop " << "" << "shop";
    QTest::newRow("leading digit") << "2048 Game" << "" << "_2048_game";
    // The database createdb makes for a name the folder takes, never one of no name.
    QTest::newRow("only symbols") << "!!!" << "" << "app";
    QTest::newRow("non-Latin only") << "\u65e5\u672c" << "" << "app";
    // The name alone would give shop; a base handed in by the run takes its place, for the test
    // database as well.
    QTest::newRow("a database of its own") << "shop" << "shop_2" << "shop_2";
}

void tst_CreateVapor::configureNamesItsDatabases()
{
    QFETCH(QString, name);
    QFETCH(QString, own);
    QFETCH(QString, base);
    // The empty column has to become nullopt. An optional holding an empty string would say that
    // the run did give the project a base.
    const QString configure =
        Vapor::configureSource(name, {}, own.isEmpty() ? std::nullopt : std::optional<QString>(own));
    // Name and port are matched as one piece of text, so the test database cannot be paired with
    // the other one's port: 5433 goes with _test_db and 5432 with _db.
    QVERIFY2(configure.contains(QStringLiteral("databaseName = \"%1_test_db\"\n        databasePort = 5433").arg(base)),
             qPrintable(configure));
    QVERIFY(configure.contains(QStringLiteral("databaseName = \"%1_db\"\n        databasePort = 5432").arg(base)));
    // The password only ever comes from the environment.
    QVERIFY(configure.contains(QStringLiteral("password: Environment.get(\"DATABASE_PASSWORD\"),")));
    // Matches a quote standing straight after a password label in any letter case, as in password:
    // "x". The entry checked above has Environment.get there and is not matched.
    QVERIFY(!configure.contains(QRegularExpression(QStringLiteral("password: *\""), QRegularExpression::CaseInsensitiveOption)));
    QVERIFY(configure.contains(QStringLiteral("database: Environment.get(\"DATABASE_NAME\") ?? databaseName,")));
    QVERIFY(configure.contains(QStringLiteral("hostname: Environment.get(\"DATABASE_HOST\") ?? \"localhost\",")));
    // The testing port reaches the connection.
    QVERIFY(configure.contains(QStringLiteral("port: databasePort,")));
    QVERIFY(configure.contains(QStringLiteral("Environment.get(\"DATABASE_URL\")")));
}

void tst_CreateVapor::noModelsSpliceNothing()
{
    const QString configure = Vapor::configureSource(QStringLiteral("Shop"), {});
    QVERIFY(!configure.contains(QStringLiteral("app.migrations.add")));
    // Without models autoMigrate follows the marker comment directly, keeping its four blanks; the
    // place of the migrations leaves no empty line behind.
    QVERIFY2(configure.contains(QStringLiteral("    // Migrations added here\n    try await app.autoMigrate()\n")), qPrintable(configure));
    QVERIFY(configure.endsWith(QStringLiteral("    try routes(app)\n}\n")));
    // The relation's from side names no model, so it must be passed over and not registered as a
    // controller. What remains at the end of the routes is the indentation of the splice point,
    // four blanks on a line of their own.
    const QString routes = Vapor::routesSource({}, {relation(QStringLiteral("nothing"), QStringLiteral("post"))});
    QVERIFY(!routes.contains(QStringLiteral("register")));
    QVERIFY(routes.endsWith(QStringLiteral("\"Henlo, world!\"\n    }\n\n    \n}")));
    QVERIFY(routes.contains(QStringLiteral("req.view.render(\"index\", [\"title\": \"Hello Vapor!\"])")));
}

void tst_CreateVapor::orderItemSplices()
{
    // The relations spell the models differently from the list: OrderItem.swift has to find
    // orderItem, and post has to find Post.
    const Vapor::GeneratedModels models{model(QStringLiteral("orderItem")), model(QStringLiteral("customer")),
                                        model(QStringLiteral("Post"))};
    const Vapor::Relations relations{relation(QStringLiteral("OrderItem.swift"), QStringLiteral("customer")),
                                     relation(QStringLiteral("post"), QStringLiteral("customer"), RelationType::sibling)};
    const QString configure = Vapor::configureSource(QStringLiteral("Shop"), models);
    // The migrations keep the order of the models. Each line is followed by a line break and a
    // tab, the last one too, which is why autoMigrate stands after a tab here and after four
    // blanks when there are no models.
    QVERIFY2(configure.contains(QStringLiteral("    // Migrations added here\n    app.migrations.add(OrderItemMigration_V0_0_1())\n\t"
                                               "app.migrations.add(CustomerMigration_V0_0_1())\n\t"
                                               "app.migrations.add(PostMigration_V0_0_1())\n\ttry await app.autoMigrate()")),
             qPrintable(configure));
    const QString routes = Vapor::routesSource(models, relations);
    // A children and a sibling relation both give their from side a controller; customer is only a
    // to side and gets none.
    QVERIFY2(routes.endsWith(QStringLiteral("\n\n    try app.register(collection: OrderItemController())\n\t"
                                            "try app.register(collection: PostController())\n\t\n}")),
             qPrintable(routes));
    QVERIFY(!routes.contains(QStringLiteral("CustomerController")));
}

void tst_CreateVapor::controllerTemplateSplices()
{
    const QString controller = Vapor::controllerSource(QStringLiteral("orderItem"));
    QVERIFY(!controller.contains(QStringLiteral("{{")));
    QVERIFY(controller.startsWith(QStringLiteral("import Fluent\nimport Vapor\nimport Quillmark\n")));
    // Spelled as the routes file registers it.
    QVERIFY(controller.contains(QStringLiteral("struct OrderItemController: RouteCollection {")));
    // The path is the snake case name with an s added: orderItem gives order_item and then
    // order_items.
    QVERIFY(controller.contains(QStringLiteral("routes.grouped(\"order_items\")")));
    QVERIFY(controller.contains(QStringLiteral("group.grouped(FirebaseAuthMiddleware()) // Quillmark")));
    // The word boundaries keep OrderItemController out of the count, so ten is the number of
    // places that use the bare model type.
    QCOMPARE(controller.count(QRegularExpression(QStringLiteral("\\bOrderItem\\b"))), 10);
    for (const char *line : {"func create(req: Request) async throws -> OrderItem {",
                             "func delete(req: Request) async throws -> HTTPStatus {",
                             "func fetch(req: Request) async throws -> OrderItem {",
                             "func index(req: Request) async throws -> [OrderItem] {",
                             "func update(req: Request) async throws -> OrderItem {",
                             "protected.get(use: index)", "protected.get(\"fetch\", \":ID\", use: fetch)",
                             "protected.put(use: update)", "protected.post(use: create)", "protected.group(\":ID\")",
                             "item.delete(use: delete)", "req.content.decode(OrderItem.self)",
                             "req.auth.require(QuillmarkUser.self)", "throw Abort(.notFound)"})
        QVERIFY2(controller.contains(QLatin1String(line)), line);
    // Fetch, delete and update reach only the signed-in user's own records.
    QCOMPARE(controller.count(QStringLiteral(".filter(\\.$user.$id == user.requireID())")), 4);
    // trimmed() takes off closing line breaks, so last() is the last line that has text.
    QVERIFY(controller.trimmed().split(QLatin1Char('\n')).last().startsWith(QStringLiteral("// TODO:")));
}

void tst_CreateVapor::writersMakeThePackage()
{
    QTemporaryDir dir;
    // The folder does not exist yet, so the writers have to make it themselves.
    const QUrl folder = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Shop-vapor")));
    const Vapor::GeneratedModels models{model(QStringLiteral("orderItem"))};
    // The relation gives orderItem a controller in the routes, but neither writer writes a
    // controller file, so Controllers is still without files below.
    Vapor::writeProjectFiles(QStringLiteral("Shop"), folder, models, {relation(QStringLiteral("orderItem"), QStringLiteral("orderItem"))});
    Vapor::writeModelFiles(models, folder);
    const QString root = folder.toLocalFile();
    // The list is in the order of the character codes, capitals first, which puts
    // docker-compose.swift last.
    QCOMPARE(filesBelow(root), (QStringList{"Dockerfile", "Package.swift", "Sources/App/Configure.swift",
                                            "Sources/App/EntryPoint.swift", "Sources/App/Migrations/OrderItemMigration.swift",
                                            "Sources/App/Models/OrderItem.swift", "Sources/App/Routes.swift",
                                            "Tests/AppTests/AppTests.swift", "docker-compose.swift"}));
    // The manifest's test target has its folder, with a test of the app in it.
    QVERIFY(readText(root + QStringLiteral("/Package.swift")).contains(QStringLiteral(".testTarget(\n            name: \"AppTests\"")));
    QVERIFY(readText(root + QStringLiteral("/Tests/AppTests/AppTests.swift")).contains(QStringLiteral("@testable import App")));
    for (const char *empty : {"Public", "Resources", "Sources/App/Controllers"})
        QVERIFY2(QDir(root + QLatin1Char('/') + QLatin1String(empty)).isEmpty(), empty);
    QCOMPARE(readText(root + QStringLiteral("/Sources/App/Models/OrderItem.swift")), models[0].fullVaporModelSource);
    QCOMPARE(readText(root + QStringLiteral("/Sources/App/Migrations/OrderItemMigration.swift")), models[0].fullVaporMigrationSource);
    QCOMPARE(readText(root + QStringLiteral("/Package.swift")), Vapor::packageSource(QStringLiteral("Shop")));
    const QString entry = readText(root + QStringLiteral("/Sources/App/EntryPoint.swift"));
    QVERIFY(entry.contains(QStringLiteral("@main\nenum Entrypoint {")));
    QVERIFY(entry.contains(QStringLiteral("try await configure(app)")));
    // The container files hold no password: compose requires one from the environment.
    const QString compose = readText(root + QStringLiteral("/docker-compose.swift"));
    // The two counts work together: two entries take the password from the environment, and there
    // is no further entry. A third one with a literal value would leave the first count at 2 and
    // raise the second to 3. With :? compose stops when the variable is unset or empty.
    QCOMPARE(compose.count(QStringLiteral("PASSWORD: ${DATABASE_PASSWORD:?")), 2);
    QCOMPARE(compose.count(QRegularExpression(QStringLiteral("PASSWORD: "))), 2);
    QVERIFY(readText(root + QStringLiteral("/Dockerfile")).contains(QStringLiteral("ENTRYPOINT [\"./App\"]")));
    for (const QString &file : filesBelow(root))
        QVERIFY2(!readText(root + QLatin1Char('/') + file).contains(QStringLiteral("{{")), qPrintable(file));
}

void tst_CreateVapor::everyTypedNameGivesSwiftThatParses_data()
{
    QTest::addColumn<QString>("name");
    for (const auto &[row, name] : typedNames())
        QTest::newRow(row) << name;
}

void tst_CreateVapor::everyTypedNameGivesSwiftThatParses()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QUrl folder = QUrl::fromLocalFile(dir.path());
    const Vapor::GeneratedModels models{model(QStringLiteral("post")), model(QStringLiteral("orderItem"))};
    // The relations run both ways so that each model is a from side once and has a controller to
    // compare with the routes.
    const Vapor::Relations relations{relation(QStringLiteral("post"), QStringLiteral("orderItem")),
                                     relation(QStringLiteral("orderItem"), QStringLiteral("post"))};
    Vapor::writeProjectFiles(name, folder, models, relations);
    Vapor::writeModelFiles(models, folder);
    // The package is named as its folder, by the trimmed name.
    const QRegularExpression packageName(QStringLiteral("\n    name: \"(.*)\",\n"));
    const QString named = packageName.match(readText(dir.filePath(QStringLiteral("Package.swift")))).captured(1);
    QVERIFY2(!named.isEmpty() && named == named.trimmed(), qPrintable(named));
    QStringList swift;
    for (const QString &file : filesBelow(dir.path())) {
        // The compose file only bears the extension: it is YAML.
        if (file.endsWith(QLatin1String(".swift")) && file != QLatin1String("docker-compose.swift"))
            swift.append(file);
    }
    // The nine are the manifest, Configure, EntryPoint, Routes and AppTests, and a model and a
    // migration for each of the two models. Without the number, the loop below would also pass
    // over a shorter list.
    QCOMPARE(swift.size(), 9);
    for (const QString &file : std::as_const(swift)) {
        const QString error = swiftSyntaxError(readFileBytes(dir.filePath(file)));
        QVERIFY2(error.isEmpty(), qPrintable(file + QStringLiteral(": ") + error));
    }
    // Each controller is the structure the routes file registers.
    const QString routes = readText(dir.filePath(QStringLiteral("Sources/App/Routes.swift")));
    const QRegularExpression declared(QStringLiteral("\\bstruct (\\w+): RouteCollection"));
    for (const Vapor::GeneratedModel &generated : models) {
        // The writers leave controllers out, so their source is taken from controllerSource and
        // parsed from memory.
        const QString controller = Vapor::controllerSource(generated.name);
        QCOMPARE(swiftSyntaxError(controller.toUtf8()), QString());
        // The type is read from the declaration itself, so a difference in spelling between the
        // controller and the routes file is found whichever of them changes.
        const QString type = declared.match(controller).captured(1);
        QVERIFY2(routes.contains(QStringLiteral("try app.register(collection: %1())").arg(type)), qPrintable(type));
    }
}

void tst_CreateVapor::rewritingKeepsOtherFiles()
{
    QTemporaryDir dir;
    const QUrl folder = QUrl::fromLocalFile(dir.path());
    Vapor::writeProjectFiles(QStringLiteral("Shop"), folder, {}, {});
    const QString routes = dir.filePath(QStringLiteral("Sources/App/Routes.swift"));
    const QString mine = dir.filePath(QStringLiteral("Sources/App/Controllers/Mine.swift"));
    QFile::remove(routes);
    for (const QString &path : {routes, mine}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("edited");
    }
    // The second write goes over the same folder, now with a model. Generated files get their new
    // content, while Mine.swift, which the generator does not write, has to stay as edited.
    Vapor::writeProjectFiles(QStringLiteral("Shop"), folder, {model(QStringLiteral("post"))}, {});
    // The post model has no relation and so no controller, which makes its routes the same as
    // those of a project without models.
    QCOMPARE(readText(routes), Vapor::routesSource({}, {}));
    QCOMPARE(readText(mine), QStringLiteral("edited"));
    QVERIFY(readText(dir.filePath(QStringLiteral("Sources/App/Configure.swift"))).contains(QStringLiteral("PostMigration_V0_0_1")));
}

void tst_CreateVapor::serverFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("documents"); // where the user's folder settings put Documents
    QTest::addColumn<QString>("folder");    // below Documents; empty: refused
    QTest::addColumn<QString>("error");
    QTest::newRow("trimmed") << "  My Shop\n" << "" << "My Shop/My Shop-vapor" << "";
    QTest::newRow("blank") << " \t " << "" << "" << "Invalid app name, cannot locate folder URL.";
    QTest::newRow("escaping Documents") << "../x" << "" << "" << "Invalid app name, cannot locate folder URL.";
    // No folder can be made under /proc, whichever user runs the test.
    QTest::newRow("no Documents folder can be made") << "Shop" << "/proc/no-documents" << ""
                                                     << "Could not locate the Documents directory.";
}

void tst_CreateVapor::serverFolder()
{
    QFETCH(QString, name);
    QFETCH(QString, documents);
    QFETCH(QString, folder);
    QFETCH(QString, error);
    // On Linux Qt takes the place of Documents from this file, so writing it moves the folder for
    // one row.
    const QString settings = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/user-dirs.dirs");
    if (!documents.isEmpty()) {
        QFile file(settings);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("XDG_DOCUMENTS_DIR=\"" + documents.toUtf8() + "\"\n");
    }
    // Runs on every way out, including a failed check that returns early. A file left behind would
    // move Documents for whatever looks it up next. For rows that wrote none, the removal just
    // does nothing.
    const auto restore = qScopeGuard([&] { QFile::remove(settings); });
    try {
        const QUrl url = Vapor::serverFolderURL(name);
        // Getting any URL is a failure for a row whose folder is empty, as such a row expects a
        // refusal.
        QVERIFY2(!folder.isEmpty(), qPrintable(url.toString()));
        QCOMPARE(url, QUrl::fromLocalFile(QDir::homePath() + QStringLiteral("/Documents/") + folder));
    } catch (const CreateUtilitiesError &thrown) {
        QCOMPARE(thrown.description(), error);
        // Both kinds of refusal have code 1, so only the description tells a bad name from a
        // Documents folder that cannot be made.
        QCOMPARE(thrown.code(), 1);
    }
}

DOVERAZ_TEST_MAIN(tst_CreateVapor)
#include "tst_CreateVapor.moc"
