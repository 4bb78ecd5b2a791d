/*
 * Runs FileGenerationRun against scripted backend answers and checks the files on disk, the log
 * and the returned outcome. Project supplies a throwaway folder, request() builds queue entries,
 * and run() puts them through a generation with its own log and view. In a run, placeholders are
 * written first, then sent with the context files to the streaming endpoint, and the keys of the
 * JSON answer are matched to the files created. The backend is shared by the tests: it is signed
 * in once and reset before each test function.
 */
#include "Doveraz/Generators/FileGenerationLog.h"
#include "Doveraz/Generators/FileGenerationRun.h"
#include "Doveraz/Generators/StreamLogView.h"
#include "GeneratorTestSupport.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/Text.h"
#include "support/TestBackend.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"
#include "support/routes/LlmRoutes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

using namespace doveraz;
using namespace doveraz::test;

namespace {

using Ending = FileGenerationRun::Outcome::Ending;

// A project folder "project" with Sources/ and Tests/ inside a temporary
// folder, so paths that leave the project land beside it, still in the
// temporary folder.
struct Project
{
    // Must stay above root, whose initialiser reads its path: members are initialised in the order
    // they are declared. The folder is deleted together with this object.
    QTemporaryDir temp;
    QString root = temp.path() + QStringLiteral("/project");

    // "outside" lies beside the project and starts empty, so a file that escapes the project can
    // be spotted there. The two files written are used as context files.
    Project()
    {
        QDir().mkpath(root + QStringLiteral("/Sources"));
        QDir().mkpath(root + QStringLiteral("/Tests"));
        QDir().mkpath(temp.path() + QStringLiteral("/outside"));
        write(QStringLiteral("Sources/Model.swift"), "struct Model {}\n");
        write(QStringLiteral("README.md"), "# Project\n");
    }
    QString path(const QString &relative) const { return root + QLatin1Char('/') + relative; }
    QUrl url(const QString &relative) const { return QUrl::fromLocalFile(path(relative)); }
    // An empty name means the project folder itself; path() would leave a slash at its end.
    QUrl folder(const QString &relative) const
    {
        return QUrl::fromLocalFile(relative.isEmpty() ? root : path(relative));
    }
    // Replaces the file whole, and needs its folder to be there already.
    void write(const QString &relative, const QByteArray &bytes) const
    {
        QFile file(path(relative));
        // When this fails the test is marked as failed, but only write() is left and the test
        // itself goes on.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    bool exists(const QString &relative) const { return QFileInfo::exists(path(relative)); }
};

// The default prompt is part of the placeholder's bytes: theLastLineTellsTheTruth() spells out
// "Write it" to rebuild them, so the two must change together.
PendingFileRequest request(const QUrl &folder, const QString &name, const QString &prompt = QStringLiteral("Write it"),
                           QSet<QUrl> context = {})
{
    PendingFileRequest request;
    request.name = name;
    request.folderURL = folder;
    request.prompt = prompt;
    request.contextFiles = std::move(context);
    return request;
}

QString lastLine(const QString &log)
{
    // Without a line break lastIndexOf() gives -1 and the whole log is returned; for "a\nb" it
    // gives 1 and the text from index 2, "b". A log that ends in a line break yields an empty
    // string.
    return log.mid(log.lastIndexOf(QLatin1Char('\n')) + 1);
}

} // namespace

class tst_FileGenerationRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void placeholderBytes_data();
    void placeholderBytes();
    void applyStreamUpdate_data();
    void applyStreamUpdate();
    void logOfAFullRun();
    void oneNameInTwoFoldersAndSharedContextFiles();
    void pathKeysFillTheirOwnFile_data();
    void pathKeysFillTheirOwnFile();
    void aMissingSubFolderFailsAloneTheOthersGoOn();
    void allPlaceholdersFailingSendsNothing();
    void aFailedRequestKeepsThePlaceholders();
    void aPlaceholderChangedMeanwhileKeepsTheChange();
    void anExistingFileIsNeverOverwritten_data();
    void anExistingFileIsNeverOverwritten();
    void targetsOutsideTheProjectWriteNothing_data();
    void targetsOutsideTheProjectWriteNothing();
    void theLastLineTellsTheTruth_data();
    void theLastLineTellsTheTruth();

private:
    // Runs the queue against the backend's scripted answer; the log is returned through `log`.
    FileGenerationRun::Outcome run(const Project &project, const QList<PendingFileRequest> &requests, QString *log);
    QList<QUrl> sentFiles() const;

    TestBackend m_backend;
    // run() returns a value, and QVERIFY can only be used in a function that returns nothing. So
    // run() notes the result here and cleanup() turns it into a failure.
    bool m_allShown = true;
};

void tst_FileGenerationRun::initTestCase()
{
    startSignedInLlmBackend(m_backend);
}

void tst_FileGenerationRun::init()
{
    // Keeps the tests apart: allPlaceholdersFailingSendsNothing(), for one, expects to find no
    // request at all.
    m_backend.reset();
    m_allShown = true;
}

void tst_FileGenerationRun::cleanup()
{
    QVERIFY2(m_allShown, "a run returned with logged text not yet shown");
}

// Waits for the generation to end, then copies the log from the view and not from the gathered
// text, so the tests compare what a user would see.
FileGenerationRun::Outcome tst_FileGenerationRun::run(const Project &project, const QList<PendingFileRequest> &requests,
                                                      QString *log)
{
    // View, log and run are declared in this order because each is given a pointer to the one
    // before it, and they are destroyed in reverse.
    StreamLogView view;
    FileGenerationLog gathered(&view);
    FileGenerationRun generation(QUrl::fromLocalFile(project.root), requests, &gathered);
    const FileGenerationRun::Outcome outcome = test::waitFor(generation.run());
    // Everything logged is on screen when the run returns.
    *log = view.text();
    // Once false it stays false until init(), so a good run later in the same test cannot hide a
    // bad one.
    m_allShown = m_allShown && gathered.text() == *log;
    return outcome;
}

// Lists the URLs in the last request sent, or nothing when none was sent.
QList<QUrl> tst_FileGenerationRun::sentFiles() const
{
    QList<QUrl> files;
    const auto sent = m_backend.lastRequest(QStringLiteral("POST"), QStringLiteral("/llm/edit/stream"));
    if (!sent)
        return files;
    const Json pairs = parseJson(sent->body).at("files");
    // The list is flat, a URL followed by that file's text, so a step of two picks the URLs: from
    // u1, t1, u2, t2 it takes u1 and u2.
    for (std::size_t i = 0; i < pairs.size(); i += 2)
        files.append(QUrl(QString::fromStdString(pairs[i].get<std::string>())));
    return files;
}

// The rows fix which comment style a file name gets, and the exact bytes around name and prompt,
// down to the blank line at the end.
void tst_FileGenerationRun::placeholderBytes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("Dockerfile: hash by name") << "Dockerfile" << "Serve it"
                                              << QByteArray("# Dockerfile\n# AI Generation Prompt: Serve it\n\n");
    QTest::newRow("Gemfile: hash by name") << "Gemfile" << "Gems"
                                           << QByteArray("# Gemfile\n# AI Generation Prompt: Gems\n\n");
    // The hash goes by the whole name, not by its beginning: with an extension after it, the name
    // falls back to slashes.
    QTest::newRow("Makefile.am: its extension decides") << "Makefile.am" << "Build"
                                                        << QByteArray("// Makefile.am\n// AI Generation Prompt: Build\n\n");
    QTest::newRow("README: no extension") << "README" << "Explain"
                                          << QByteArray("// README\n// AI Generation Prompt: Explain\n\n");
    // The extension is matched in any letter case, while the header keeps the name as it was
    // written.
    QTest::newRow("page.HTML: any letter case")
        << "page.HTML" << "Landing"
        << QByteArray("<!-- page.HTML -->\n<!-- AI Generation Prompt: Landing -->\n\n");
    QTest::newRow("style.css") << "style.css" << "Colours"
                               << QByteArray("/* style.css */\n/* AI Generation Prompt: Colours */\n\n");
    QTest::newRow("schema.sql") << "schema.sql" << "Tables"
                                << QByteArray("-- schema.sql\n-- AI Generation Prompt: Tables\n\n");
    QTest::newRow("notes.txt") << "notes.txt" << "Notes"
                               << QByteArray("// notes.txt\n// AI Generation Prompt: Notes\n\n");
    QTest::newRow("script.py") << "script.py" << "Run" << QByteArray("# script.py\n# AI Generation Prompt: Run\n\n");
    // The space after the colon stays when there is no prompt, so the second line ends in a blank.
    QTest::newRow("empty prompt, line comment") << "main.go" << ""
                                                << QByteArray("// main.go\n// AI Generation Prompt: \n\n");
    // Two blanks before the end marker: one follows the colon, the other belongs to the marker.
    QTest::newRow("empty prompt, end marker") << "index.html" << ""
                                              << QByteArray("<!-- index.html -->\n<!-- AI Generation Prompt:  -->\n\n");
    // Only the first line of the prompt gets the comment sign; the second stands bare in the file.
    QTest::newRow("multi-line prompt is written unchanged")
        << "app.rb" << "First line\nsecond line"
        << QByteArray("# app.rb\n# AI Generation Prompt: First line\nsecond line\n\n");
    // The style comes from the last part of the path, but the header shows the whole name.
    QTest::newRow("name into a sub-folder: the file name decides")
        << "deploy/Dockerfile" << "Ship"
        << QByteArray("# deploy/Dockerfile\n# AI Generation Prompt: Ship\n\n");
    QTest::newRow("UTF-8") << "café.swift" << "Grüße"
                           << QString("// café.swift\n// AI Generation Prompt: Grüße\n\n").toUtf8();
}

// Compares with literal bytes on purpose: other tests take placeholderText() itself as their
// expected value, so a change in its format would go unnoticed there.
void tst_FileGenerationRun::placeholderBytes()
{
    QFETCH(QString, name);
    QFETCH(QString, prompt);
    QFETCH(QByteArray, bytes);
    QCOMPARE(FileGenerationRun::placeholderText(name, prompt), bytes);
}

// The log's text is split between what the view already has and what is still waiting, because an
// update may have to take back characters from either part.
void tst_FileGenerationRun::applyStreamUpdate_data()
{
    QTest::addColumn<QString>("shown");   // already handed to the view
    QTest::addColumn<QString>("pending"); // gathered, not yet shown
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("after");
    // Carried as int in the table; the test casts it back to the enum.
    const int reasoning = int(CloudStreamEventKind::Case::reasoning);
    const int content = int(CloudStreamEventKind::Case::content);
    QTest::newRow("reasoning takes back a trailing ellipsis") << "" << "a..." << reasoning << "b" << "ab";
    QTest::newRow("... also once it is shown") << "a..." << "" << reasoning << "b" << "ab";
    // The three dots are spread over both parts, so looking at one part alone would miss them.
    QTest::newRow("... also when it is half shown") << "a.." << "." << reasoning << "b" << "ab";
    QTest::newRow("reasoning after two dots keeps them") << "" << "a.." << reasoning << "b" << "a..b";
    // The line break comes after the dots, so they no longer end the log and stay.
    QTest::newRow("reasoning after an ellipsis on an earlier line") << "a...\n" << "" << reasoning << "b" << "a...\nb";
    QTest::newRow("reasoning into an empty log") << "" << "" << reasoning << "b" << "b";
    // Only dots that were there before are taken back, not those the new text brings along.
    QTest::newRow("reasoning ending in an ellipsis") << "" << "x" << reasoning << "thinking..." << "xthinking...";
    QTest::newRow("content keeps the ellipsis") << "a..." << "" << content << "b" << "a...b";
    // A line break goes in first because the log ends in "x", in the middle of a line.
    QTest::newRow("status on a line of its own") << "" << "x" << int(CloudStreamEventKind::Case::status) << "Thinking"
                                                 << "x\n[Status] Thinking\n";
    QTest::newRow("error on a line of its own") << "x" << "" << int(CloudStreamEventKind::Case::error) << "Overloaded"
                                                << "x\n[Error] Overloaded\n";
    QTest::newRow("complete") << "" << "x" << int(CloudStreamEventKind::Case::complete) << ""
                              << "x\nAI generation completed.\n";
}

void tst_FileGenerationRun::applyStreamUpdate()
{
    QFETCH(QString, shown);
    QFETCH(QString, pending);
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(QString, after);
    StreamLogView view;
    FileGenerationLog log(&view);
    // Appending and flushing puts this part in the view; the comparison after it makes sure of
    // that before the second part is added.
    log.append(shown);
    log.flush();
    QCOMPARE(view.text(), shown);
    log.append(pending);
    // Already right for the complete case, which carries no text, so its branch below has nothing
    // to do.
    CloudStreamEventKind update = CloudStreamEventKind::complete();
    switch (CloudStreamEventKind::Case(kind)) {
    case CloudStreamEventKind::Case::reasoning: update = CloudStreamEventKind::reasoning(text); break;
    case CloudStreamEventKind::Case::content: update = CloudStreamEventKind::content(text); break;
    case CloudStreamEventKind::Case::status: update = CloudStreamEventKind::status(text); break;
    case CloudStreamEventKind::Case::error: update = CloudStreamEventKind::error(text); break;
    case CloudStreamEventKind::Case::complete: break;
    }
    FileGenerationRun::applyStreamUpdate(log, update);
    // The gathered text changes at once; the view catches up later and is waited for below.
    QCOMPARE(log.text(), after);
    // Shown on the next hand-over, without asking.
    QTRY_COMPARE(view.text(), after);
}

// Pins the complete log of a run with one file and the main fields of the request, so a changed
// word or line break in either shows up here.
void tst_FileGenerationRun::logOfAFullRun()
{
    Project project;
    m_backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/llm/edit/stream"),
                           llmContentReply(QStringLiteral(R"({"notes.txt":"Buy milk\n"})")));
    QString log;
    const auto outcome = run(project, {request(project.folder({}), QStringLiteral("notes.txt"))}, &log);

    QCOMPARE(outcome.ending, Ending::finished);
    QCOMPARE(outcome.created, QList<QUrl>{project.url(QStringLiteral("notes.txt"))});
    QCOMPARE(outcome.notGenerated, 0);
    // The \n in the answer is a JSON escape, so the file gets a real line break there.
    QCOMPARE(readFileBytes(project.path(QStringLiteral("notes.txt"))), QByteArray("Buy milk\n"));
    // The answer goes into the log as it arrives, so its \n stays as two characters in the
    // expected text, unlike in the file. The status and reasoning lines before it come from the
    // scripted stream.
    QCOMPARE(log, QStringLiteral("Initializing creation of 1 file(s)...\n"
                                 "✓ Created placeholder: notes.txt\n"
                                 "\nStarting AI generation...\n"
                                 "\n[Status] Thinking\n"
                                 "Reading the request."
                                 R"({"notes.txt":"Buy milk\n"})"
                                 "\nAI generation completed.\n"
                                 "\nFinalizing files...\n"
                                 "✓ Finalized: notes.txt\n"
                                 "\nAll operations finished successfully."));
    const auto sent = m_backend.lastRequest(QStringLiteral("POST"), QStringLiteral("/llm/edit/stream"));
    // Has to pass before the request is read through the pointer-like result below.
    QVERIFY(sent);
    const Json body = parseJson(sent->body);
    QCOMPARE(body.at("model"), Json("gemini-3.1-pro-preview"));
    QCOMPARE(body.at("composedMessage"),
             Json("Create the code for the following files based on the prompts contained within their headers."));
    QCOMPARE(body.at("selectedText"), Json("User is requesting creation of new files."));
    // The field has to be absent, not null.
    QVERIFY(!body.contains("errorContext"));
    // The model sees the placeholder, header and prompt.
    QCOMPARE(body.at("files")[1], Json("// notes.txt\n// AI Generation Prompt: Write it\n\n"));
}

// Puts Service.swift into two folders and lets the requests share a context file, to check both
// the list that is sent and a key that fits two files.
void tst_FileGenerationRun::oneNameInTwoFoldersAndSharedContextFiles()
{
    Project project;
    const QUrl model = project.url(QStringLiteral("Sources/Model.swift"));
    const QUrl readme = project.url(QStringLiteral("README.md"));
    m_backend.enqueueReply(
        QStringLiteral("POST"), QStringLiteral("/llm/edit/stream"),
        llmContentReply(QStringLiteral(R"({"Service.swift":"struct Service {}\n","summary":"Wrote the service."})")));
    QString log;
    // The model file is listed by both requests and the readme by the first only, which makes four
    // different files in all.
    const auto outcome = run(project,
                             {request(project.folder(QStringLiteral("Sources")), QStringLiteral("Service.swift"),
                                      QStringLiteral("first"), {model, readme}),
                              request(project.folder(QStringLiteral("Tests")), QStringLiteral("Service.swift"),
                                      QStringLiteral("second"), {model})},
                             &log);

    const QUrl first = project.url(QStringLiteral("Sources/Service.swift"));
    const QUrl second = project.url(QStringLiteral("Tests/Service.swift"));
    QCOMPARE(outcome.created, (QList<QUrl>{first, second}));
    // Every file once: both placeholders, then the context files shared by both requests.
    QList<QUrl> sent = sentFiles();
    // Context files are held in a QSet, which has no fixed order, so both lists are sorted before
    // they are compared. Duplicates would still show, as the lists must have the same length.
    std::sort(sent.begin(), sent.end());
    QList<QUrl> expected{first, second, model, readme};
    std::sort(expected.begin(), expected.end());
    QCOMPARE(sent, expected);
    // The bare key names both: it fills neither, rather than guess.
    QCOMPARE(readFileBytes(first.toLocalFile()), FileGenerationRun::placeholderText("Service.swift", "first"));
    QCOMPARE(readFileBytes(second.toLocalFile()), FileGenerationRun::placeholderText("Service.swift", "second"));
    // One warning for the key that names two files and one for the summary, which names none.
    QCOMPARE(log.count(QStringLiteral("⚠️")), 2);
    QVERIFY(log.contains(
        QStringLiteral("⚠️ AI response key 'Service.swift' names 2 created files; none was written from it.\n")));
    QVERIFY(log.contains(QStringLiteral("⚠️ Could not match AI response key 'summary' to any created file.\n")));
    QCOMPARE(outcome.notGenerated, 2);
    QCOMPARE(outcome.placeholderOnly, (QList<QUrl>{first, second}));
    // Shown with their folders, since the bare name would be the same twice.
    QCOMPARE(lastLine(log), QStringLiteral("Finished with errors: 2 of 2 file(s) were not generated. "
                                           "Only a placeholder in: Sources/Service.swift, Tests/Service.swift"));
}

// Two requests create Sources/util.swift and Tests/util.swift; each row answers with a different
// mix of keys for them.
void tst_FileGenerationRun::pathKeysFillTheirOwnFile_data()
{
    // "{url}" stands for the URL of Tests/util.swift as the request listed it.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QByteArray>("sources"); // what Sources/util.swift holds afterwards; empty: its placeholder
    QTest::addColumn<QByteArray>("tests");
    QTest::addColumn<bool>("bareNameRefused"); // "util.swift" names both files, so fills none
    QTest::newRow("both by path") << R"({"Tests/util.swift":"B","Sources/util.swift":"A","summary":"S"})" << QByteArray("A")
                                  << QByteArray("B") << false;
    QTest::newRow("both by path and a bare name")
        << R"({"Sources/util.swift":"A","Tests/util.swift":"B","util.swift":"U","summary":"S"})" << QByteArray("A")
        << QByteArray("B") << true;
    // Sources/util.swift is the only file left unfilled by the path key, but the bare name still
    // does not go to it: the name is judged against all created files, not against those still
    // open.
    QTest::newRow("a path and a bare name") << R"({"Tests/util.swift":"B","util.swift":"A","summary":"S"})"
                                            << QByteArray() << QByteArray("B") << true;
    // A key may also be the URL under which the file was sent.
    QTest::newRow("by URL") << R"({"{url}":"B","summary":"S"})" << QByteArray() << QByteArray("B") << false;
}

// Two files of one name in different folders each get their own content by
// path; the name they share names neither.
void tst_FileGenerationRun::pathKeysFillTheirOwnFile()
{
    QFETCH(QString, answer);
    QFETCH(QByteArray, sources);
    QFETCH(QByteArray, tests);
    QFETCH(bool, bareNameRefused);
    Project project;
    // Filled in here because the temporary folder gets its name only when the test runs.
    answer.replace(QStringLiteral("{url}"), urlString(project.url(QStringLiteral("Tests/util.swift"))));
    m_backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/llm/edit/stream"), llmContentReply(answer));
    QString log;
    run(project,
        {request(project.folder(QStringLiteral("Sources")), QStringLiteral("util.swift"), QStringLiteral("first")),
         request(project.folder(QStringLiteral("Tests")), QStringLiteral("util.swift"), QStringLiteral("second"))},
        &log);
    // An empty column means no key reached this file, so it must still hold the placeholder with
    // its own prompt, "first".
    QCOMPARE(readFileBytes(project.path(QStringLiteral("Sources/util.swift"))),
             sources.isEmpty() ? FileGenerationRun::placeholderText("util.swift", "first") : sources);
    QCOMPARE(readFileBytes(project.path(QStringLiteral("Tests/util.swift"))), tests);
    // Only the summary is no file.
    QCOMPARE(log.count(QStringLiteral("⚠️")), bareNameRefused ? 2 : 1);
    QVERIFY(log.contains(QStringLiteral("⚠️ Could not match AI response key 'summary' to any created file.\n")));
    // Compared with the column and not just verified, so the rows without a bare name also check
    // that the message is absent.
    QCOMPARE(log.contains(
                 QStringLiteral("⚠️ AI response key 'util.swift' names 2 created files; none was written from it.\n")),
             bareNameRefused);
}

// One request points into a folder that does not exist and the other is good; the good one must go
// through as if it were alone.
void tst_FileGenerationRun::aMissingSubFolderFailsAloneTheOthersGoOn()
{
    Project project;
    m_backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/llm/edit/stream"),
                           llmContentReply(QStringLiteral(R"({"ok.txt":"fine"})")));
    QString log;
    const auto outcome = run(project,
                             {request(project.folder(QStringLiteral("Sources")), QStringLiteral("missing/x.txt")),
                              request(project.folder(QStringLiteral("Sources")), QStringLiteral("ok.txt"))},
                             &log);

    QVERIFY(log.contains(QStringLiteral("❌ Error creating x.txt: The file \u201cx.txt\u201d couldn\u2019t be saved")));
    // The run reports the missing folder and does not make it.
    QVERIFY(!project.exists(QStringLiteral("Sources/missing")));
    QCOMPARE(outcome.created, QList<QUrl>{project.url(QStringLiteral("Sources/ok.txt"))});
    // The text is written as it came, with no line break added at the end.
    QCOMPARE(readFileBytes(project.path(QStringLiteral("Sources/ok.txt"))), QByteArray("fine"));
    // A file without a placeholder is not offered to the model either.
    QCOMPARE(sentFiles(), QList<QUrl>{project.url(QStringLiteral("Sources/ok.txt"))});
    // No list of placeholders follows, since the failed request left no file behind.
    QCOMPARE(lastLine(log), QStringLiteral("Finished with errors: 1 of 2 file(s) were not generated."));
}

// No reply is scripted because none should be needed: without a single placeholder the run stops
// before the request.
void tst_FileGenerationRun::allPlaceholdersFailingSendsNothing()
{
    Project project;
    QString log;
    // Fails in two ways: a missing folder inside the name, and a missing target folder.
    const auto outcome = run(project,
                             {request(project.folder(QStringLiteral("Sources")), QStringLiteral("a/x.txt")),
                              request(project.folder(QStringLiteral("Gone")), QStringLiteral("y.txt"))},
                             &log);

    // Aborted is told apart from failed, which is the ending when the request itself goes wrong.
    QCOMPARE(outcome.ending, Ending::aborted);
    QVERIFY(outcome.created.isEmpty());
    QVERIFY(log.startsWith(QStringLiteral("Initializing creation of 2 file(s)...\n❌ Error creating x.txt: ")));
    // The first failure does not stop the queue; the second request is tried and reported as well.
    QVERIFY(log.contains(QStringLiteral("\n❌ Error creating y.txt: ")));
    QVERIFY(log.endsWith(QStringLiteral("\nNo files were created. Aborting AI generation.")));
    QVERIFY(m_backend.requests(QStringLiteral("POST"), QStringLiteral("/llm/edit/stream")).isEmpty());
}

// The placeholders are on disk before the request goes out, so a server error must leave them, and
// the prompts in them, untouched.
void tst_FileGenerationRun::aFailedRequestKeepsThePlaceholders()
{
    Project project;
    m_backend.setReply(QStringLiteral("POST"), QStringLiteral("/llm/edit/stream"),
                       BackendReply::json(500, R"({"error":"upstream down"})"));
    QString log;
    const auto outcome = run(project,
                             {request(project.folder({}), QStringLiteral("a.py"), QStringLiteral("one")),
                              request(project.folder({}), QStringLiteral("b.css"), QStringLiteral("two"))},
                             &log);

    QCOMPARE(outcome.ending, Ending::failed);
    QCOMPARE(readFileBytes(project.path(QStringLiteral("a.py"))), FileGenerationRun::placeholderText("a.py", "one"));
    QCOMPARE(readFileBytes(project.path(QStringLiteral("b.css"))), FileGenerationRun::placeholderText("b.css", "two"));
    const QString failure = log.mid(log.lastIndexOf(QStringLiteral("\n[System Error] ")));
    QVERIFY2(failure.size() > QStringLiteral("\n[System Error] ").size(), qPrintable(log));
    // With no answer to apply, the finalizing step must not begin.
    QVERIFY(!log.contains(QStringLiteral("Finalizing")));
}

// The user opens the new file while the model writes it, types and saves:
// the model's content does not replace what was typed, and the run says so.
void tst_FileGenerationRun::aPlaceholderChangedMeanwhileKeepsTheChange()
{
    Project project;
    const QString notes = project.path(QStringLiteral("notes.txt"));
    // A handler is used in place of a fixed reply because it runs when the request arrives: after
    // the placeholder is written and before the answer is applied. That is the moment at which the
    // change has to happen.
    m_backend.setHandler(QStringLiteral("POST"), QStringLiteral("/llm/edit/stream"), [notes](const BackendRequest &) {
        // The request leaves once the placeholder is written.
        QFile file(notes);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write("typed by the user\n");
        return llmContentReply(QStringLiteral(R"({"notes.txt":"Buy milk\n"})"));
    });
    QString log;
    const auto outcome = run(project, {request(project.folder({}), QStringLiteral("notes.txt"))}, &log);

    QCOMPARE(readFileBytes(notes), QByteArray("typed by the user\n"));
    QVERIFY2(log.contains(QStringLiteral("❌ Error writing to notes.txt: The file \u201cnotes.txt\u201d was changed on "
                                         "disk since it was read here, so it was not written over.\n")),
             qPrintable(log));
    // The file has content, but not the model's, so it counts as not generated.
    QCOMPARE(outcome.notGenerated, 1);
    // The file is not listed as a placeholder, because it holds the user's text by now.
    QCOMPARE(lastLine(log), QStringLiteral("Finished with errors: 1 of 1 file(s) were not generated."));
}

// The name can be taken in two ways: by a file from before the run, or by one that the run itself
// made a moment earlier.
void tst_FileGenerationRun::anExistingFileIsNeverOverwritten_data()
{
    QTest::addColumn<bool>("onDiskBefore");
    QTest::newRow("on disk when the run starts") << true;
    QTest::newRow("written by an earlier request of the run") << false;
}

// The answer offers text for the refused name as well, so the file is at stake twice: when its
// placeholder would be written and when the answer is applied.
void tst_FileGenerationRun::anExistingFileIsNeverOverwritten()
{
    QFETCH(bool, onDiskBefore);
    Project project;
    // The escape sequence and the \r\n ending would give away a rewrite that converts line ends or
    // decodes the text.
    const QByteArray original = "struct Kept { let bytes = \"\\u{1F600}\" }\r\n";
    if (onDiskBefore)
        project.write(QStringLiteral("Sources/Kept.swift"), original);
    m_backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/llm/edit/stream"),
                           llmContentReply(QStringLiteral(R"({"Kept.swift":"replaced","New.swift":"new"})")));
    QList<PendingFileRequest> requests;
    // For the second row this request creates the file, and the next one for the same name is the
    // one refused.
    if (!onDiskBefore)
        requests.append(request(project.folder(QStringLiteral("Sources")), QStringLiteral("Kept.swift"),
                                QStringLiteral("first")));
    requests.append(request(project.folder(QStringLiteral("Sources")), QStringLiteral("Kept.swift"),
                            QStringLiteral("second")));
    requests.append(request(project.folder(QStringLiteral("Sources")), QStringLiteral("New.swift")));
    QString log;
    const auto outcome = run(project, requests, &log);

    QVERIFY(log.contains(QStringLiteral("❌ Error creating Kept.swift: file already exists\n")));
    // Exactly one error: New.swift, queued after the refused request, is not affected.
    QCOMPARE(log.count(QStringLiteral("❌")), 1);
    QCOMPARE(readFileBytes(project.path(QStringLiteral("Sources/New.swift"))), QByteArray("new"));
    if (onDiskBefore) {
        QCOMPARE(readFileBytes(project.path(QStringLiteral("Sources/Kept.swift"))), original);
        // The file on disk was not created by this run, so the key finds nothing to fill although
        // a file of that name exists.
        QVERIFY(log.contains(QStringLiteral("⚠️ Could not match AI response key 'Kept.swift'")));
        QCOMPARE(outcome.created, QList<QUrl>{project.url(QStringLiteral("Sources/New.swift"))});
    } else {
        // The first request's file got its content; the second never touched it.
        QCOMPARE(readFileBytes(project.path(QStringLiteral("Sources/Kept.swift"))), QByteArray("replaced"));
        // Kept.swift from the first request and New.swift; the refused request adds nothing.
        QCOMPARE(outcome.created.size(), 2);
    }
    // The total counts requests, not files: 1 of 2 when the file was on disk before, 1 of 3 when
    // the run made it.
    QCOMPARE(lastLine(log), QStringLiteral("Finished with errors: 1 of %1 file(s) were not generated.")
                                .arg(requests.size()));
    QCOMPARE(outcome.placeholderOnly, QList<QUrl>());
}

void tst_FileGenerationRun::targetsOutsideTheProjectWriteNothing_data()
{
    QTest::addColumn<QString>("folder");  // relative to the project
    QTest::addColumn<QString>("name");    // "<temp>" stands for the temporary folder
    QTest::addColumn<QString>("landing"); // where the file would go, relative to the temporary folder
    // From project/Sources two steps up lead to the temporary folder, so the file would land
    // beside the project.
    QTest::newRow("climbing out") << "Sources" << "../../x.txt" << "x.txt";
    QTest::newRow("an absolute name") << "" << "<temp>/outside/abs.txt" << "outside/abs.txt";
    // The path reads as lying inside the project; only following the link shows that it does not.
    QTest::newRow("a link inside the project leading out") << "" << "out/linked.txt" << "outside/linked.txt";
    QTest::newRow("a linked folder as the target") << "out" << "linked.txt" << "outside/linked.txt";
}

// Each row adds a target outside the project and a good file after it. Nothing may be written
// outside, and the good file must still be generated.
void tst_FileGenerationRun::targetsOutsideTheProjectWriteNothing()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, landing);
    Project project;
    // Made for all rows, though only two go through it. Verified because without the link those
    // two would fail for another reason.
    QVERIFY(QFile::link(project.temp.path() + QStringLiteral("/outside"), project.path(QStringLiteral("out"))));
    name.replace(QStringLiteral("<temp>"), project.temp.path());
    m_backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/llm/edit/stream"),
                           llmContentReply(QStringLiteral(R"({"ok.txt":"fine"})")));
    QString log;
    const auto outcome = run(project,
                             {request(project.folder(folder), name), request(project.folder({}), QStringLiteral("ok.txt"))},
                             &log);

    // The log names a file by its last part only: "../../x.txt" is reported as "x.txt".
    const QString fileName = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    QVERIFY2(log.contains(QStringLiteral("❌ Error creating %1: outside the project folder\n").arg(fileName)),
             qPrintable(log));
    QVERIFY(!QFileInfo::exists(project.temp.path() + QLatin1Char('/') + landing));
    // Besides the file itself, nothing else may appear there, not even a hidden temporary file.
    QCOMPARE(QDir(project.temp.path() + QStringLiteral("/outside")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             QStringList());
    QCOMPARE(outcome.created, QList<QUrl>{project.url(QStringLiteral("ok.txt"))});
    // The refused target must not be sent to the model; only the created file is.
    QCOMPARE(sentFiles(), outcome.created);
}

// Each row pairs an answer with the closing line it must lead to. A file counts as generated only
// when real content reached it, so a key that came back is not enough.
void tst_FileGenerationRun::theLastLineTellsTheTruth_data()
{
    QTest::addColumn<QStringList>("names"); // queued at the project root
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QStringList>("kept"); // still their placeholder, byte for byte
    const QString success = QStringLiteral("All operations finished successfully.");
    QTest::newRow("every file filled, a summary beside them")
        << QStringList{"a.txt", "b.txt"} << R"({"a.txt":"A","b.txt":"B","summary":"Both."})" << success << QStringList();
    // The summary is left over only when no file has that name; here it is matched like any other
    // key.
    QTest::newRow("a file named summary takes the summary")
        << QStringList{"summary"} << R"({"summary":"S"})" << success << QStringList();
    QTest::newRow("one key missing") << QStringList{"a.txt", "b.txt"} << R"({"a.txt":"A"})"
                                     << "Finished with errors: 1 of 2 file(s) were not generated. "
                                        "Only a placeholder in: b.txt"
                                     << QStringList{"b.txt"};
    QTest::newRow("a null text") << QStringList{"a.txt", "b.txt"} << R"({"a.txt":"A","b.txt":null})"
                                 << "Finished with errors: 1 of 2 file(s) were not generated. "
                                    "Only a placeholder in: b.txt"
                                 << QStringList{"b.txt"};
    // No content: the placeholder stays, with the prompt the user wrote.
    QTest::newRow("an empty text") << QStringList{"a.txt", "b.txt"} << R"({"a.txt":"A","b.txt":""})"
                                   << "Finished with errors: 1 of 2 file(s) were not generated. "
                                      "Only a placeholder in: b.txt"
                                   << QStringList{"b.txt"};
    // The raw string keeps the backslashes, so the JSON text decodes to blanks, a line break, a
    // tab and a carriage return: content by length, but nothing to write.
    QTest::newRow("only blanks") << QStringList{"a.txt", "b.txt"} << R"({"a.txt":" \n\t\r\n ","b.txt":"B"})"
                                 << "Finished with errors: 1 of 2 file(s) were not generated. "
                                    "Only a placeholder in: a.txt"
                                 << QStringList{"a.txt"};
    // The summary does not count as a result, so this is 2 of 2 even though the model reported
    // something.
    QTest::newRow("every text empty") << QStringList{"a.txt", "b.txt"} << R"({"a.txt":"","b.txt":"  ","summary":"Done."})"
                                      << "Finished with errors: 2 of 2 file(s) were not generated. "
                                         "Only a placeholder in: a.txt, b.txt"
                                      << QStringList{"a.txt", "b.txt"};
    // Unlike the extension in a placeholder, a key must match the file name in its exact letter
    // case.
    QTest::newRow("keys in another letter case") << QStringList{"a.txt"} << R"({"A.txt":"A"})"
                                                 << "Finished with errors: 1 of 1 file(s) were not generated. "
                                                    "Only a placeholder in: a.txt"
                                                 << QStringList{"a.txt"};
    // The folder "gone" does not exist, so b.txt was never created. It counts as not generated but
    // is not listed, as there is no placeholder to find.
    QTest::newRow("a placeholder that failed") << QStringList{"a.txt", "gone/b.txt"} << R"({"a.txt":"A","b.txt":"B"})"
                                               << "Finished with errors: 1 of 2 file(s) were not generated."
                                               << QStringList();
    // The file in a sub-folder is listed with its path from the project folder.
    QTest::newRow("nothing but a summary") << QStringList{"a.txt", "Sources/b.txt", "c.txt"} << R"({"summary":"None."})"
                                           << "Finished with errors: 3 of 3 file(s) were not generated. "
                                              "Only a placeholder in: a.txt, Sources/b.txt, c.txt"
                                           << QStringList{"a.txt", "Sources/b.txt", "c.txt"};
    // Its key came back, with nothing but the header it was sent.
    QTest::newRow("the placeholder handed back")
        << QStringList{"a.txt", "b.txt"} << R"({"a.txt":"A","b.txt":"// b.txt\n// AI Generation Prompt: Write it\n\n"})"
        << "Finished with errors: 1 of 2 file(s) were not generated. Only a placeholder in: b.txt" << QStringList{"b.txt"};
    // Comes back without the blank lines at its end, so comparing byte for byte would take it for
    // new content.
    QTest::newRow("the placeholder handed back trimmed")
        << QStringList{"a.txt"} << R"({"a.txt":"// a.txt\n// AI Generation Prompt: Write it"})"
        << "Finished with errors: 1 of 1 file(s) were not generated. Only a placeholder in: a.txt" << QStringList{"a.txt"};
}

void tst_FileGenerationRun::theLastLineTellsTheTruth()
{
    QFETCH(QStringList, names);
    QFETCH(QString, answer);
    QFETCH(QString, last);
    QFETCH(QStringList, kept);
    Project project;
    m_backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/llm/edit/stream"), llmContentReply(answer));
    QList<PendingFileRequest> requests;
    // The prompt is left at its default, which the comparison with the placeholder below depends
    // on.
    for (const QString &name : names)
        requests.append(request(project.folder({}), name));
    QString log;
    const auto outcome = run(project, requests, &log);
    // Finished in every row, even with nothing generated: the ending says that the run came to its
    // end, the last line how well it went.
    QCOMPARE(outcome.ending, Ending::finished);
    QCOMPARE(lastLine(log), last);
    // Counted over the whole log, so the sentence can neither appear earlier in a run with errors
    // nor twice in a good one.
    QCOMPARE(log.count(QStringLiteral("All operations finished successfully.")), last == QLatin1String("All operations finished successfully.") ? 1 : 0);
    for (const QString &name : std::as_const(kept)) {
        QCOMPARE(readFileBytes(project.path(name)), FileGenerationRun::placeholderText(name, QStringLiteral("Write it")));
        // A file that kept its placeholder must not be reported as finalized either. The section
        // call takes the last part of the path, "b.txt" from "Sources/b.txt".
        QVERIFY2(!log.contains(QStringLiteral("✓ Finalized: ") + name.section(u'/', -1) + u'\n'), qPrintable(log));
    }
}

DOVERAZ_TEST_MAIN(tst_FileGenerationRun)
#include "tst_FileGenerationRun.moc"
