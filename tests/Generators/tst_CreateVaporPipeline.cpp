/*
 * Runs whole project creations through Vapor::createProject against a test backend with prepared
 * replies, and checks the files, requests, status texts and databases that result. A run first
 * asks the architect by chat, hands that answer to the data model request, and later sends one
 * chat for each controller. Replies that a test chooses itself have to be queued before the run
 * that uses them. All tests share one VaporTestWorld, which is started once and reset before each
 * row, with Documents cleared afterwards. Cases that need a real database are skipped when there
 * is no PostgreSQL cluster.
 */
#include "Doveraz/Generators/CreateUtilitiesError.h"
#include "Doveraz/Generators/CreateVapor.h"
#include "GeneratorTestSupport.h"
#include "Doveraz/LLM/ChatGPTService.h"
#include "Doveraz/LLM/CloudLLMService.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/DocumentsFolder.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Keychain/CredentialStore.h"
#include "Platform/Keychain/InMemoryCredentialStore.h"
#include "Platform/Network/NetworkSession.h"
#include "support/MachineNeeds.h"
#include "support/TempPostgresCluster.h"
#include "support/TestBackend.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"
#include "support/routes/LlmRoutes.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>

#include <memory>
#include <optional>

using namespace doveraz;
using namespace doveraz::Create;
using namespace doveraz::test;
using namespace std::chrono_literals;

// Lets a BackendReply be a column of test data, as aFailedRunCanBeRetried_data uses it. The macro
// has to stand outside every namespace.
Q_DECLARE_METATYPE(doveraz::test::BackendReply)

namespace {

const QString &architecture = vaporArchitecture;
// The tests refer to the stages by position: 0 and 1 come before the model's fragments, 2 is the
// first after them, 3 is not reached by a refused run, and 4 has been reported when a controller
// request fails.
const QStringList &stages = vaporStages;
const QByteArray &noText = noModelListText;

// An answer of the right shape with one model and no relations, for rows in which the model's name
// alone decides whether the run is refused.
QByteArray modelsNamed(const char *name)
{
    const Json list = {{"models", {generatedModel(name)}}, {"relations", Json::array()}};
    return QByteArray::fromStdString(list.dump());
}

// The text is a parameter by value, so it lives in the coroutine's own frame. The handlers are
// plain lambdas that return this task; a lambda that was itself a coroutine would reach its
// captures through the lambda object, which then had to outlive the task. The list behind the
// pointer has to outlive the run.
QCoro::Task<> record(QStringList *statuses, QString text)
{
    statuses->append(std::move(text));
    co_return;
}

// The chats the client has sent and not yet read to their end.
int chatsOut()
{
    // Looks through the replies that are children of this thread's session, so it has to be called
    // on the thread that runs the creation. A reply counts until it is finished, also while its
    // answer is still held at the backend.
    int out = 0;
    for (const QNetworkReply *reply : NetworkSession::forCurrentThread()->findChildren<QNetworkReply *>())
        out += !reply->isFinished() && reply->url().path() == QLatin1String("/llm/chat") ? 1 : 0;
    return out;
}

} // namespace

// Qt Test calls init() and cleanup() around each data row and not just around each test, so no row
// sees the files of the one before it.
class tst_CreateVaporPipeline : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void runsToTheEnd_data();
    void runsToTheEnd();
    void chatsGoOneAtATime();
    void refusedRunsWriteNothing_data();
    void refusedRunsWriteNothing();
    void aFailedRunCanBeRetried_data();
    void aFailedRunCanBeRetried();
    void aTakenDatabaseIsNotShared_data();
    void aTakenDatabaseIsNotShared();

private:
    // Looks the folder up again on each call and needs documentsFolder() to give one.
    QString documents() const { return *documentsFolder(); }

    VaporTestWorld m_world;
    // Refers into m_world, so it is declared after it: members are initialised in the order of
    // their declaration.
    TestBackend &m_backend = m_world.backend;
};

void tst_CreateVaporPipeline::initTestCase()
{
    m_world.start();
}

void tst_CreateVaporPipeline::init()
{
    // The tests compare total numbers of requests and the whole list of parents, so nothing
    // recorded in an earlier row may remain.
    m_world.reset();
}

void tst_CreateVaporPipeline::cleanup()
{
    // Several tests use the name Blog, and the refused runs check that Documents is entirely
    // empty, so each row has to leave it that way.
    m_world.clearDocuments();
}

void tst_CreateVaporPipeline::cleanupTestCase()
{
    m_world.stop();
}

void tst_CreateVaporPipeline::runsToTheEnd_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("relations");
    QTest::addColumn<bool>("createdb");
    QTest::addColumn<QString>("base"); // of the databases the configure file names
    QTest::newRow("relations and a database") << "  My Blog " << true << true << "my_blog";
    QTest::newRow("no relations: no controller") << "Notes" << false << false << "notes";
    QTest::newRow("no createdb: one console line") << "Shop" << true << false << "shop";
    // The folder takes the name, so the database is made too, and named as made.
    QTest::newRow("non-Latin only") << "\u65e5\u672c" << true << true << "app";
}

void tst_CreateVaporPipeline::runsToTheEnd()
{
    QFETCH(QString, name);
    QFETCH(bool, relations);
    QFETCH(bool, createdb);
    QFETCH(QString, base);
    // Only rows that make a database need the cluster; the others run on any machine.
    if (createdb && !m_world.cluster)
        DOVERAZ_SKIP_WITHOUT(QStringLiteral("PostgreSQL's server programs are not installed"));
    m_backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/v1/responses"), modelListStream(blogModels(relations)));

    QStringList statuses;
    Vapor::StatusHandler status = [&statuses](QString text) { return record(&statuses, std::move(text)); };
    // Stands before the run, so that a line printed while the database is being made is caught.
    Console::Capture console;
    const CreatedProject created = test::waitFor(Vapor::createProject(
        name, QStringLiteral("A blog with comments"), status, createdb ? Postgres::CreatedbLookup::standard() : noCreatedb()));
    const QUrl folder = created.folder;
    // Delivers whatever is still queued after the run has ended. A fragment arriving late would
    // then be in statuses and fail the comparison of the last stages below.
    QCoreApplication::processEvents();

    const QString trimmed = name.trimmed();
    const QString project = documents() + QLatin1Char('/') + trimmed;
    QCOMPARE(folder, QUrl::fromLocalFile(project + QLatin1Char('/') + trimmed + QStringLiteral("-vapor")));
    // The settings file lies in the project folder itself, the server package one level down in a
    // folder named after the project with -vapor added.
    QStringList expected{"vederuv-avozir.json"};
    for (const char *file : {"Dockerfile", "Package.swift", "README.md", "Sources/App/Configure.swift",
                             "Sources/App/EntryPoint.swift", "Sources/App/Migrations/CommentMigration.swift",
                             "Sources/App/Migrations/PostMigration.swift", "Sources/App/Migrations/TagMigration.swift",
                             "Sources/App/Models/Comment.swift", "Sources/App/Models/Post.swift",
                             "Sources/App/Models/Tag.swift", "Sources/App/Routes.swift", "Tests/AppTests/AppTests.swift",
                             "docker-compose.swift"})
        expected.append(trimmed + QStringLiteral("-vapor/") + QLatin1String(file));
    if (relations)
        expected.append(trimmed + QStringLiteral("-vapor/Sources/App/Controllers/PostController.swift"));
    // filesBelow gives its paths sorted, and the controller was appended at the end.
    expected.sort();
    QCOMPARE(filesBelow(project), expected);
    const QString package = folder.toLocalFile();
    // These folders hold no files, so filesBelow cannot show them and they are looked for by
    // themselves.
    for (const char *empty : {"Public", "Resources"})
        QVERIFY2(QDir(package + QLatin1Char('/') + QLatin1String(empty)).exists(), empty);
    // The architect's answer is kept word for word as the package's README.
    QCOMPARE(readText(package + QStringLiteral("/README.md")), architecture);
    QVERIFY(readText(project + QStringLiteral("/vederuv-avozir.json"))
                .contains(QStringLiteral("\"root\":     \"%1-vapor\",").arg(trimmed)));
    QCOMPARE(m_world.chat->descriptions, QStringList{QStringLiteral("User Description: A blog with comments")});

    // Stage texts in order; the model's fragments only while it designs, and
    // none of the ones still queued when its stream ended.
    QCOMPARE(statuses.mid(0, 2), stages.mid(0, 2));
    const qsizetype scaffolding = statuses.indexOf(stages[2]);
    // Two stages come first, so the third at index 2 would mean that no fragment was shown, and a
    // missing one gives -1. Both fail here.
    QVERIFY2(scaffolding > 2, qPrintable(statuses.join(QLatin1Char('|'))));
    // From the third stage on the list has to be exactly the remaining stages: none repeated and
    // no fragment between them.
    QCOMPARE(statuses.mid(scaffolding), stages.mid(2));
    // The fragments come joined as they arrived within one turn of the event
    // loop: the reasoning, then the answer's first piece.
    const QString reasoning = QStringLiteral("Thinking about models.");
    const QString shown = statuses.mid(2, scaffolding - 2).join(QString());
    QVERIFY2(shown.startsWith(reasoning), qPrintable(shown));
    // Fragments still waiting when the stream ends are dropped, so what follows the reasoning need
    // not be the whole answer. It only has to be its beginning, and may be empty.
    QVERIFY2(QString::fromUtf8(blogModels(relations)).startsWith(shown.mid(reasoning.size())), qPrintable(shown));
    // Two stages and at most two joined fragments come before it, so the index is 3 or 4.
    QVERIFY(scaffolding <= 4);

    // One controller and one chat for Post, named as a file and in lower case; none for the others.
    QCOMPARE(m_world.chat->parents, relations ? QStringList{QStringLiteral("Post")} : QStringList());
    // The first chat is the architect's; the second, for Post's controller, is sent only when the
    // models have relations.
    QCOMPARE(m_backend.requests(QStringLiteral("POST"), QStringLiteral("/llm/chat")).size(), relations ? 2 : 1);
    if (relations) {
        QCOMPARE(readText(package + QStringLiteral("/Sources/App/Controllers/PostController.swift")),
                 QStringLiteral("import Vapor\n\n// Post with related routes\n"));
        // The last chat is the controller update. It has to carry the generated controller, so
        // that the model edits the very structure the routes file registers.
        const auto sent = m_backend.requests(QStringLiteral("POST"), QStringLiteral("/llm/chat")).last();
        const Json messages = parseJson(sent.body).at("messages");
        const std::string update = messages.back().at("content").get<std::string>();
        QVERIFY(update.find("struct PostController: RouteCollection") != std::string::npos);
        QVERIFY(update.find("routes.grouped(\"posts\")") != std::string::npos);
    }
    const QString routes = readText(package + QStringLiteral("/Sources/App/Routes.swift"));
    QCOMPARE(routes.contains(QStringLiteral("try app.register(collection: PostController())")), relations);
    QVERIFY(!routes.contains(QStringLiteral("CommentController")));

    // The data model was asked for as the Part's request describes it.
    const auto designed = m_backend.lastRequest(QStringLiteral("POST"), QStringLiteral("/v1/responses"));
    QVERIFY(designed);
    const Json request = parseJson(designed->body);
    QCOMPARE(request.at("model"), "gpt-5.2");
    QCOMPARE(request.at("text").at("format").at("name"), "model_list");
    QCOMPARE(request.at("text").at("format").at("strict"), true);
    QCOMPARE(request.at("reasoning").at("effort"), "high");
    QCOMPARE(request.at("stream"), true);
    QCOMPARE(request.at("background"), false);
    // The last input message is the architect's answer, which shows that the first request's
    // result is what the data model is designed from.
    QCOMPARE(request.at("input").back().at("content"), architecture.toStdString());

    // The database the server is configured for is the one made; no password is written anywhere.
    const QString configure = readText(package + QStringLiteral("/Sources/App/Configure.swift"));
    QVERIFY(configure.contains(QStringLiteral("databaseName = \"%1_db\"").arg(base)));
    QVERIFY(configure.contains(QStringLiteral("databaseName = \"%1_test_db\"").arg(base)));
    // A password given as a value rather than read from the environment.
    const QRegularExpression passwordLiteral(QStringLiteral("password[\"']?[ \\t]*[:=][ \\t]*(?!Environment\\.get\\()\\S"),
                                             QRegularExpression::CaseInsensitiveOption);
    // The expansions are cut out before the search. PASSWORD: ${DATABASE_PASSWORD:?…} would
    // otherwise count as a password with a value, both at the dollar sign and at the colon inside
    // the braces.
    const QRegularExpression expansion(QStringLiteral("\\$\\{[^}]*\\}")); // compose's ${VARIABLE:?…}
    for (const QString &file : filesBelow(project)) {
        const QString text = readText(project + QLatin1Char('/') + file).remove(expansion);
        QVERIFY2(!text.contains(passwordLiteral), qPrintable(file));
    }
    const QString failureLine = QStringLiteral("Couldn't resolve and create the createdb exe and postgres db, respectively.");
    if (createdb) {
        QVERIFY(m_world.cluster->databases().contains(base + QStringLiteral("_db")));
        QVERIFY2(!console.contains(failureLine), qPrintable(console.lines().join(QLatin1Char('\n'))));
        // A notice is given only when there is something to tell; a database made under the
        // expected name is none.
        QCOMPARE(created.notice, std::nullopt);
    } else {
        // A missing createdb does not fail the run. It is reported once on the console, and the
        // notice carries the reason on to the caller.
        QCOMPARE(console.lines().count(failureLine), 1);
        // Why, on the console and for the sheet: the project is made all the same.
        const QString notFound = QStringLiteral("Could not find Postgres CLI tool 'createdb'. Install PostgreSQL (e.g. via "
                                                "Homebrew) and ensure 'createdb' is on PATH.");
        QVERIFY(console.contains(notFound));
        QCOMPARE(created.notice, std::optional<QString>(QStringLiteral("The project was created, but its database was not: ")
                                                        + notFound));
    }
}

// Each chat goes out once the one before it has been answered: the
// architect, then one controller update after the other. Every reply waits at
// the backend while the test looks at what the client has sent.
void tst_CreateVaporPipeline::chatsGoOneAtATime()
{
    const QString chat = QStringLiteral("/llm/chat");
    // post and comment are each the from side of a relation, Tag is only a to side. That makes two
    // controllers and, with the architect, three chats.
    const Json list = {{"models", {generatedModel("post"), generatedModel("comment"), generatedModel("Tag")}},
                       {"relations", {modelRelation("post", "comment", "children"), modelRelation("comment", "Tag", "sibling")}}};
    m_backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/v1/responses"),
                           modelListStream(QByteArray::fromStdString(list.dump())));
    // Only the chats are held; the data model request is answered at once, so the run stops at
    // each chat in turn.
    m_backend.holdReplies(QStringLiteral("POST"), chat);
    Vapor::StatusHandler status = [](QString) -> QCoro::Task<> { co_return; };
    // The task is kept in an optional so that the guard below can tell whether it has been waited
    // for already. The run goes on whenever the QTRY macros turn the event loop.
    std::optional<QCoro::Task<CreatedProject>> run =
        Vapor::createProject(QStringLiteral("Threads"), QStringLiteral("A forum"), status, noCreatedb());
    // A failed check lets every chat go and the run end before the test does.
    const auto finish = qScopeGuard([&] {
        m_backend.releaseReplies(QStringLiteral("POST"), chat);
        if (run)
            test::waitFor(std::move(*run));
    });
    for (int sent = 0; sent < 3; ++sent) {
        QTRY_VERIFY_WITH_TIMEOUT(m_backend.heldReplies(QStringLiteral("POST"), chat) > 0, 30000);
        // Whatever the client sends alongside is out by now.
        QCOMPARE(chatsOut(), 1);
        QCOMPARE(m_backend.heldReplies(QStringLiteral("POST"), chat), 1);
        QCOMPARE(m_backend.requests(QStringLiteral("POST"), chat).size(), sent + 1);
        m_backend.releaseReplies(QStringLiteral("POST"), chat, 1);
        // Waits until the backend has answered this chat, so that the next pass looks at the one
        // after it.
        QTRY_COMPARE(m_backend.repliesSent(QStringLiteral("POST"), chat), sent + 1);
    }
    const CreatedProject created = test::waitFor(std::move(*run));
    // Tells the guard that the task has been used up, so it is not waited for a second time.
    run.reset();
    QVERIFY(created.folder.isValid());
    // The updates follow the order of the models, and the names arrive capitalised, though the
    // data model spelled them post and comment.
    QCOMPARE(m_world.chat->parents, (QStringList{QStringLiteral("Post"), QStringLiteral("Comment")}));
    QCOMPARE(m_backend.requests(QStringLiteral("POST"), chat).size(), 3);
}

void tst_CreateVaporPipeline::refusedRunsWriteNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("packageExists");
    QTest::addColumn<QString>("domain"); // empty: a decoding error
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("modelsAsked"); // refused before the first model request, or after both stages
    const QString serviceError = QStringLiteral("Doveraz.ChatGPTService.ServiceError");
    const QString utilities = QStringLiteral("CreateUtilities");
    const QString invalidName = QStringLiteral("Invalid app name, cannot locate folder URL.");
    // A reply without answer text and one with an empty text are separate cases that have to end
    // in the same error.
    QTest::newRow("no answer text") << "Blog" << noText << false << serviceError << 3
                                    << "OpenAI returned an empty message content." << true;
    QTest::newRow("empty answer text") << "Blog" << QByteArray() << false << serviceError << 3
                                       << "OpenAI returned an empty message content." << true;
    // Valid JSON of the wrong shape. Decoding errors carry no domain or code to compare, so the
    // row leaves those columns empty.
    QTest::newRow("not a model list") << "Blog" << QByteArray(R"({"models":5,"relations":[]})") << false << QString() << 0
                                      << "" << true;
    QTest::newRow("not JSON") << "Blog" << QByteArray("Here are your models:") << false << QString() << 0 << "" << true;
    QTest::newRow("a model named as a path") << "Blog" << modelsNamed("../evil") << false << utilities << 2
                                             << "Invalid model name in the data model: ../evil" << true;
    QTest::newRow("blank name, before any model request") << "  \n" << blogModels(true) << false << utilities << 1
                                                          << invalidName << false;
    QTest::newRow("name escaping Documents") << "../x" << blogModels(true) << false << utilities << 1 << invalidName
                                             << false;
    // The same name would otherwise succeed; only the package folder, made by the test beforehand,
    // stops it.
    QTest::newRow("existing package folder") << "Blog" << blogModels(true) << true << utilities << 3
                                             << "Project folder already exists" << false;
    // Names too long for the file system, before any model request: the
    // package folder's name (the name and "-vapor"), the project folder's.
    const QString tooLong = QStringLiteral("The project name is too long for the file system here: ");
    const QString shorter = QStringLiteral(" fit. Choose a shorter name.");
    // Messages shorten a long name to its first 39 characters and an ellipsis, so the expected
    // text is the same for 250 and for 300 letters.
    const QString a39 = QString(39, QLatin1Char('a')) + QChar(0x2026);
    // The name itself would fit with 250 bytes, but the package folder adds the 6 of -vapor and
    // comes to 256.
    QTest::newRow("250 characters") << QString(250, QLatin1Char('a')) << blogModels(true) << false << utilities << 1
                                    << tooLong + "the name \u201c" + a39 + "\u201d would be 256 bytes, and at most 255" + shorter
                                    << false;
    // Here the project folder is too long already, so the message speaks of the folder name and
    // gives 300 bytes without the suffix.
    QTest::newRow("300 characters") << QString(300, QLatin1Char('a')) << blogModels(true) << false << utilities << 1
                                    << tooLong + "the folder name \u201c" + a39 + "\u201d would be 300 bytes, and at most 255"
                                           + shorter
                                    << false;
    // The limit is in bytes and not in characters: 84 letters of 3 bytes make 252, and -vapor
    // brings them to 258, though the name has only 90 characters.
    QTest::newRow("84 three-byte letters") << QString(84, QChar(0x65e5)) << blogModels(true) << false << utilities << 1
                                           << tooLong + "the name \u201c" + QString(39, QChar(0x65e5)) + QChar(0x2026)
                                                  + "\u201d would be 258 bytes, and at most 255" + shorter
                                           << false;
    // The deepest files are known once the data model is: refused before the first write.
    const QString model(240, QLatin1Char('M'));
    QTest::newRow("a model name too long") << "Blog" << modelsNamed(model.toLatin1().constData()) << false << utilities << 1
                                           << tooLong + "the name \u201c" + QString(39, QLatin1Char('M')) + QChar(0x2026)
                                                  + "\u201d would be 255 bytes, and at most 248" + shorter
                                           << true;
}

void tst_CreateVaporPipeline::refusedRunsWriteNothing()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, output);
    QFETCH(bool, packageExists);
    QFETCH(QString, domain);
    QFETCH(int, code);
    QFETCH(QString, error);
    QFETCH(bool, modelsAsked);
    // Queued for every row, even those refused before asking, so that a run which wrongly went on
    // would get an answer and be found by the request counts.
    m_backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/v1/responses"), modelListStream(output));
    const QString project = documents() + QStringLiteral("/Blog");
    if (packageExists)
        QVERIFY(QDir().mkpath(project + QStringLiteral("/Blog-vapor")));

    QStringList statuses;
    Vapor::StatusHandler status = [&statuses](QString text) { return record(&statuses, std::move(text)); };
    try {
        test::waitFor(Vapor::createProject(name, QStringLiteral("A blog"), status, noCreatedb()));
        QFAIL("the run succeeded");
    } catch (const Error &thrown) {
        // An empty domain marks a row that expects a decoding error, so an Error is wrong there,
        // just as a JsonError is wrong in a row with a domain.
        QVERIFY2(!domain.isEmpty(), qPrintable(thrown.description()));
        QCOMPARE(thrown.domain(), domain);
        QCOMPARE(thrown.code(), code);
        QCOMPARE(thrown.description(), error);
    } catch (const JsonError &thrown) {
        QVERIFY2(domain.isEmpty(), thrown.what());
    }
    QCOMPARE(m_backend.requests(QStringLiteral("POST"), QStringLiteral("/v1/responses")).size(), modelsAsked ? 1 : 0);
    // One chat means the architect was asked and no controller update followed, as these runs end
    // at the data model.
    QCOMPARE(m_backend.requests(QStringLiteral("POST"), QStringLiteral("/llm/chat")).size(), modelsAsked ? 1 : 0);
    QVERIFY(!statuses.contains(stages[3]));
    if (!modelsAsked)
        QCOMPARE(statuses, QStringList());

    if (packageExists) {
        // The user's project is left as it was: no configuration written into it.
        QCOMPARE(filesBelow(project), QStringList());
    } else {
        // Not even an empty project folder or a hidden file may remain.
        QCOMPARE(QDir(documents()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        // This is where ../x would lead from Documents, which the listing above would not show.
        QVERIFY(!QFileInfo::exists(QDir::homePath() + QStringLiteral("/x")));
    }
}

void tst_CreateVaporPipeline::aFailedRunCanBeRetried_data()
{
    QTest::addColumn<bool>("projectExists"); // the user's Documents/Blog, with a file of theirs
    QTest::addColumn<BackendReply>("controller"); // the controller update's answer
    // Builds a chat that succeeds as far as the transport goes, so that the text alone makes the
    // run fail.
    const auto text = [](const char *answer) {
        return llmStream({llmEvent("content", "delta", answer), llmEvent("complete"), sseEvent("[DONE]")}, 0ms);
    };
    const BackendReply failed = BackendReply::json(500, R"({"error":"upstream down"})");
    QTest::newRow("a new project folder") << false << failed;
    QTest::newRow("the user's project folder") << true << failed;
    // No controller: written, it would replace the one that builds.
    QTest::newRow("an empty controller") << false << text("");
    QTest::newRow("a blank controller") << true << text(" \n\t\n");
}

// A run that fails part-way (the controller request answers 500, or with no
// controller) removes what it made, and only that: the same name then runs
// to the end.
void tst_CreateVaporPipeline::aFailedRunCanBeRetried()
{
    QFETCH(bool, projectExists);
    QFETCH(BackendReply, controller);
    const QString project = documents() + QStringLiteral("/Blog");
    if (projectExists) {
        QVERIFY(QDir().mkpath(project));
        // The file is closed at the end of this block, so its text is on disk before the run
        // starts.
        QFile notes(project + QStringLiteral("/notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("mine") == 4);
    }
    m_backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/v1/responses"), modelListStream(blogModels(true)));
    // Chats are answered in the order queued: the first reply goes to the architect, the second to
    // the controller update, which is where the run has to break.
    m_backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/llm/chat"),
                           llmStream({llmEvent("content", "delta", architecture), llmEvent("complete"), sseEvent("[DONE]")},
                                     0ms));
    m_backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/llm/chat"), controller);
    QStringList statuses;
    Vapor::StatusHandler status = [&statuses](QString text) { return record(&statuses, std::move(text)); };
    // Any exception will do, as a 500 and an empty controller are different errors. That the run
    // got as far as the controller is shown by the two chats and the stage checked next.
    QVERIFY_THROWS_EXCEPTION(std::exception,
                             test::waitFor(Vapor::createProject(QStringLiteral("Blog"), QStringLiteral("A blog"), status,
                                                                noCreatedb())));
    QCOMPARE(m_backend.requests(QStringLiteral("POST"), QStringLiteral("/llm/chat")).size(), 2);
    QVERIFY(statuses.contains(stages[4]));
    // In the user's own folder only the run's files go and notes.txt stays. A folder the run made
    // itself goes as a whole.
    if (projectExists)
        QCOMPARE(filesBelow(project), QStringList{QStringLiteral("notes.txt")});
    else
        QCOMPARE(QDir(documents()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

    // Only the data model is queued this time; both replies queued for the chats are used up, and
    // the test world answers the new ones itself.
    m_backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/v1/responses"), modelListStream(blogModels(true)));
    const CreatedProject created =
        test::waitFor(Vapor::createProject(QStringLiteral("Blog"), QStringLiteral("A blog"), status, noCreatedb()));
    QCOMPARE(created.folder, QUrl::fromLocalFile(project + QStringLiteral("/Blog-vapor")));
    QVERIFY(QFileInfo::exists(project + QStringLiteral("/Blog-vapor/Sources/App/Controllers/PostController.swift")));
    QCOMPARE(QFileInfo::exists(project + QStringLiteral("/notes.txt")), projectExists);
    // The settings file comes with a project folder the run makes itself. A folder the user
    // already had gets only the package.
    QCOMPARE(QFileInfo::exists(project + QStringLiteral("/vederuv-avozir.json")), !projectExists);
}

void tst_CreateVaporPipeline::aTakenDatabaseIsNotShared_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("own");
    // The names give two different folders but the same base, shop. The number goes before the
    // suffix, so the second project has shop_2_db and shop_2_test_db.
    QTest::newRow("differing in case") << "Shop" << "shop" << "shop_db" << "shop_2";
    QTest::newRow("a space and a hyphen") << "Our Blog" << "our-blog" << "our_blog_db" << "our_blog_2";
}

// Two names that give one database: the second project gets its own, the
// notice says so, and its configure file names the one made for it.
void tst_CreateVaporPipeline::aTakenDatabaseIsNotShared()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, database);
    QFETCH(QString, own);
    if (!m_world.cluster)
        DOVERAZ_SKIP_WITHOUT(QStringLiteral("PostgreSQL's server programs are not installed"));
    Vapor::StatusHandler status = [](QString) -> QCoro::Task<> { co_return; };
    m_backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/v1/responses"), modelListStream(blogModels(false)));
    // Without a lookup argument createProject uses its default one, and so the cluster's createdb
    // is needed here.
    const CreatedProject made = test::waitFor(Vapor::createProject(first, QStringLiteral("A shop"), status));
    // The first run has to find the name free, or the second would not be the one that meets a
    // taken database. The missing notice shows that it did.
    QCOMPARE(made.notice, std::nullopt);
    // Each run uses up one data model reply, so a second one is queued for the second run.
    m_backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/v1/responses"), modelListStream(blogModels(false)));
    const CreatedProject next = test::waitFor(Vapor::createProject(second, QStringLiteral("A shop"), status));

    QCOMPARE(next.notice, std::optional<QString>(QStringLiteral("A database named %1 exists already, so this project "
                                                                "has one of its own: %2_db.")
                                                     .arg(database, own)));
    QVERIFY(m_world.cluster->databases().contains(own + QStringLiteral("_db")));
    const QString configure = readText(next.folder.toLocalFile() + QStringLiteral("/Sources/App/Configure.swift"));
    QVERIFY2(configure.contains(QStringLiteral("databaseName = \"%1_db\"").arg(own)), qPrintable(configure));
    QVERIFY(configure.contains(QStringLiteral("databaseName = \"%1_test_db\"").arg(own)));
    // The first project's file is read after the second run, to show that it still names the
    // database made for it.
    const QString firstConfigure = readText(made.folder.toLocalFile() + QStringLiteral("/Sources/App/Configure.swift"));
    QVERIFY(firstConfigure.contains(QStringLiteral("databaseName = \"%1\"").arg(database)));
}

DOVERAZ_TEST_MAIN(tst_CreateVaporPipeline)
#include "tst_CreateVaporPipeline.moc"
