#include "Doveraz/Generators/CreatePostgres.h"
#include "GeneratorTestSupport.h"
#include "support/MachineNeeds.h"
#include "support/TempPostgresCluster.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

using namespace doveraz;
using namespace doveraz::Create;
using namespace doveraz::Create::Postgres;
using namespace doveraz::test;

namespace {

// Makes the folders on the way and a script that does nothing but succeed. The lookup tests only
// need a file that counts as executable, and the path comes back so that it can serve as the
// expected value.
QString writeExecutable(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    // A file made through QFile has no execute permission, so without this step the lookup would
    // pass the script over.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

} // namespace

// Qt Test runs the private slots as tests, with initTestCase first and cleanupTestCase last. A
// slot ending in _data supplies the rows for the slot of the same name.
class tst_CreatePostgres : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void databaseBaseName_data();
    void databaseBaseName();
    void aTakenNameGivesADatabaseOfItsOwn_data();
    void aTakenNameGivesADatabaseOfItsOwn();
    void deadServerFailsWithTheToolsOutput();
    void findCreatedb_data();
    void findCreatedb();
    void findsTheInstalledTool();

private:
    // Null when PostgreSQL's server programs are missing, so a test must check it before use.
    std::unique_ptr<TempPostgresCluster> m_cluster;
    std::unique_ptr<EnvironmentGuard> m_host, m_port, m_user;
};

void tst_CreatePostgres::initTestCase()
{
    // Leaving m_cluster null is the sign to skip for the test that needs a server; the others
    // still run.
    if (!TempPostgresCluster::isAvailable())
        return;
    // The guards must exist before exportEnvironment, while the variables still hold the values
    // from outside the test.
    m_host = std::make_unique<EnvironmentGuard>("PGHOST");
    m_port = std::make_unique<EnvironmentGuard>("PGPORT");
    m_user = std::make_unique<EnvironmentGuard>("PGUSER");
    m_cluster = std::make_unique<TempPostgresCluster>();
    m_cluster->exportEnvironment();
}

void tst_CreatePostgres::cleanupTestCase()
{
    // The cluster ends while the guards are still held. Resetting an empty pointer does nothing,
    // so this also works after an early return from initTestCase.
    m_cluster.reset();
    m_host.reset();
    m_port.reset();
    m_user.reset();
}

void tst_CreatePostgres::databaseBaseName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("base"); // empty: refused
    QTest::newRow("spaces") << "My App" << "my_app";
    // The accented letter is dropped, not replaced, while the hyphen becomes an underscore.
    QTest::newRow("accent and hyphen") << "Café-Shop" << "caf_shop";
    // An unquoted PostgreSQL identifier cannot begin with a digit, hence the underscore in front.
    QTest::newRow("leading digit") << "2048 Game" << "_2048_game";
    QTest::newRow("plain") << "Shop" << "shop";
    QTest::newRow("trimmed") << "  Shop\n" << "shop";
    // A folder takes these names, so the database has one too.
    QTest::newRow("only symbols") << "!!!" << "app";
    QTest::newRow("non-Latin only") << "\u65e5\u672c" << "app";
    QTest::newRow("only blanks") << "   " << "";
    // The base is cut to 60 characters, which leaves room for "_db": 60 + 3 = 63.
    QTest::newRow("70 letters") << QString(70, QLatin1Char('a')) << QString(60, QLatin1Char('a'));
}

void tst_CreatePostgres::databaseBaseName()
{
    QFETCH(QString, name);
    QFETCH(QString, base);
    if (!base.isEmpty()) {
        QCOMPARE(Postgres::databaseBaseName(name), base);
        // The line above made the result equal to base, so this also bounds the full database
        // name.
        QVERIFY((base + QStringLiteral("_db")).size() <= 63);
        return;
    }
    try {
        Postgres::databaseBaseName(name);
        QFAIL("accepted");
    } catch (const PostgresCreateDBError &error) {
        QCOMPARE(error.kind(), PostgresCreateDBError::Kind::invalidAppName);
        QCOMPARE(error.description(), QStringLiteral("App name is empty or invalid."));
    }
}

// A database of the name exists already: another project's, so the new one
// gets a name of its own, within the 63 characters PostgreSQL keeps.
void tst_CreatePostgres::aTakenNameGivesADatabaseOfItsOwn_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("database");  // the first one's
    QTest::addColumn<QString>("own");       // the second one's
    // The number goes between base and suffix: my_app is taken, so the base becomes my_app_2 and
    // the database my_app_2_db.
    QTest::newRow("the same name") << "My App" << "My App" << "my_app_db" << "my_app_2_db";
    QTest::newRow("differing in case") << "Shop" << "shop" << "shop_db" << "shop_2_db";
    QTest::newRow("a space and a hyphen") << "My Blog" << "my-blog" << "my_blog_db" << "my_blog_2_db";
    // Both names reduce to 60 letters. The number needs two more characters, so the second base is
    // cut further: 58 + 2 + 3 = 63.
    QTest::newRow("60 letters") << QString(70, QLatin1Char('a')) << QString(60, QLatin1Char('a'))
                                << QString(60, QLatin1Char('a')) + "_db" << QString(58, QLatin1Char('a')) + "_2_db";
}

// The rows share one cluster and nothing here drops their databases. A new row therefore needs
// names that no other row produces, or its first database would already be taken.
void tst_CreatePostgres::aTakenNameGivesADatabaseOfItsOwn()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, database);
    QFETCH(QString, own);
    if (!m_cluster)
        DOVERAZ_SKIP_WITHOUT(QStringLiteral("PostgreSQL's server programs are not installed"));
    QTemporaryDir package;
    const QUrl createdb = Postgres::findCreatedb();
    const Postgres::CreatedDatabase made = createDatabase(first, createdb, QUrl::fromLocalFile(package.path()));
    QCOMPARE(made.name, database);
    QCOMPARE(made.taken, std::nullopt);
    const Postgres::CreatedDatabase next = createDatabase(second, createdb, QUrl::fromLocalFile(package.path()));
    QCOMPARE(next.name, own);
    QCOMPARE(next.base + QStringLiteral("_db"), own);
    // The second result reports the name it had to avoid, which for the first one was empty.
    QCOMPARE(next.taken, std::optional<QString>(database));
    QVERIFY(own.size() <= 63);
    // Asking the cluster itself shows that both databases exist side by side, and that the second
    // call did not replace the first.
    const QStringList databases = m_cluster->databases();
    QCOMPARE(databases.count(database), 1);
    QCOMPARE(databases.count(own), 1);
}

// Runs createdb directly first and takes its output as the expectation, so the test does not
// depend on the wording of the installed version.
void tst_CreatePostgres::deadServerFailsWithTheToolsOutput()
{
    QTemporaryDir noServer;
    EnvironmentGuard host("PGHOST");
    // libpq reads a host that starts with a slash as the folder of a Unix socket. This folder is
    // empty, so the connection fails without any network.
    qputenv("PGHOST", QFile::encodeName(noServer.path()));
    const CreatedbLookup lookup = CreatedbLookup::standard();
    QUrl createdb;
    try {
        createdb = Postgres::findCreatedb(lookup);
    } catch (const PostgresCreateDBError &) {
        DOVERAZ_SKIP_WITHOUT(QStringLiteral("createdb is not installed"));
    }
    // "Shop" gives shop_db, so this asks for the same database as the createDatabase call below.
    // The option keeps the tool from waiting for a password.
    const ProcessOutput direct = runProcess(createdb, {QStringLiteral("--no-password"), QStringLiteral("shop_db")},
                                            QUrl::fromLocalFile(noServer.path()));
    QVERIFY(direct.status != 0);
    try {
        createDatabase(QStringLiteral("Shop"), createdb, QUrl::fromLocalFile(noServer.path()));
        QFAIL("created a database without a server");
    } catch (const PostgresCreateDBError &error) {
        QCOMPARE(error.kind(), PostgresCreateDBError::Kind::createDBFailed);
        // The two outputs go into one arg call, which fills both places in a single pass. A
        // percent sign with a digit in the first output is then not taken for a placeholder.
        QCOMPARE(error.description(), QStringLiteral("createdb failed (exit %1).\nstdout: %2\nstderr: %3")
                                          .arg(direct.status)
                                          .arg(direct.standardOutput, direct.standardError));
        QVERIFY2(direct.standardError.contains(noServer.path()), qPrintable(direct.standardError));
        // What the sheet is shown: the tool's own words.
        QCOMPARE(error.status(), direct.status);
        QCOMPARE(error.standardError(), direct.standardError);
    }
}

void tst_CreatePostgres::findCreatedb_data()
{
    QTest::addColumn<int>("whichStatus");
    QTest::addColumn<QString>("whichPrints"); // "{which}" stands for a tool only which knows
    QTest::addColumn<QStringList>("candidates"); // "{bin}" is ~/bin/createdb, made executable
    QTest::addColumn<QString>("found"); // empty: not found
    QTest::newRow("which, trimmed, before the list") << 0 << "{which}\n" << QStringList{"{bin}"} << "{which}";
    QTest::newRow("which prints nothing: ~/bin") << 1 << "" << QStringList{"/nonexistent/createdb", "{bin}"} << "{bin}";
    QTest::newRow("which names no executable") << 0 << "/nonexistent/createdb\n" << QStringList{"{bin}"} << "{bin}";
    QTest::newRow("not found") << 1 << "" << QStringList{"/nonexistent/createdb"} << "";
}

// The two scripts lie in different folders, so the returned path tells whether the answer came
// from which or from the candidate list.
void tst_CreatePostgres::findCreatedb()
{
    QFETCH(int, whichStatus);
    QFETCH(QString, whichPrints);
    QFETCH(QStringList, candidates);
    QFETCH(QString, found);
    QTemporaryDir dir;
    const QString whichTool = writeExecutable(dir.filePath(QStringLiteral("which-only/createdb")));
    // This one is really written below the home folder, which must be writable; the last line
    // removes it.
    const QString binTool = writeExecutable(QDir::homePath() + QStringLiteral("/bin/createdb"));
    // The text is taken by value because replace changes the string in place.
    const auto expand = [&](QString text) {
        return text.replace(QStringLiteral("{which}"), whichTool).replace(QStringLiteral("{bin}"), binTool);
    };
    CreatedbLookup lookup;
    const ProcessOutput which{whichStatus, expand(whichPrints), QString()};
    lookup.which = [which] { return which; };
    for (const QString &candidate : candidates)
        lookup.candidates.append(expand(candidate));
    if (found.isEmpty()) {
        try {
            Postgres::findCreatedb(lookup);
            QFAIL("found one");
        } catch (const PostgresCreateDBError &error) {
            QCOMPARE(error.description(), QStringLiteral("Could not find Postgres CLI tool 'createdb'. Install PostgreSQL "
                                                         "(e.g. via Homebrew) and ensure 'createdb' is on PATH."));
        }
    } else {
        QCOMPARE(Postgres::findCreatedb(lookup), QUrl::fromLocalFile(expand(found)));
    }
    QFile::remove(binTool);
}

// The skip looks at /usr/bin only, but the search may find another installation first. The checks
// therefore ask for an executable file called createdb and not for a fixed path.
void tst_CreatePostgres::findsTheInstalledTool()
{
    if (!QFileInfo(QStringLiteral("/usr/bin/createdb")).isExecutable())
        DOVERAZ_SKIP_WITHOUT(QStringLiteral("createdb is not installed"));
    // The shell's which, through the runner's extended search path.
    const QUrl found = Postgres::findCreatedb();
    QVERIFY(found.isLocalFile());
    QVERIFY(QFileInfo(found.toLocalFile()).isExecutable());
    QCOMPARE(QFileInfo(found.toLocalFile()).fileName(), QStringLiteral("createdb"));
}

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// here, after the class.
DOVERAZ_TEST_MAIN(tst_CreatePostgres)
#include "tst_CreatePostgres.moc"
