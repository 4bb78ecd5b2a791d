#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Model/Project.h"
#include "DoverazWrapper/DataFolderLock.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Persistence/ModelContext.h"
#include "support/TestMain.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

using namespace doveraz;

namespace {

constexpr int patience = 30000;
const QString alreadyRunning = QStringLiteral("Doveraz is already running with this data folder.");

// The application itself, on the data folder of this test (its environment
// is the test's), pointed at a backend port nothing listens on.
class Application
{
public:
    Application()
    {
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DOVERAZ_SETTING_backendBaseURL", QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
        process.setProcessEnvironment(environment);
        process.setProgram(QStringLiteral(DOVERAZ_APP_PATH));
        process.setProcessChannelMode(QProcess::MergedChannels);
    }
    // Whether it has written the text, so far.
    bool said(const QString &text)
    {
        output += process.readAll();
        return output.contains(text.toUtf8());
    }

    ~Application()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    QProcess process;
    QByteArray output;
};

QString lockPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + '/' + DataFolderLock::fileName;
}

// Whether the application holds the data folder now.
bool holdsTheFolder(const Application &application)
{
    QLockFile lock(lockPath());
    qint64 pid = 0;
    QString host;
    QString app;
    return lock.getLockInfo(&pid, &host, &app) && pid == application.process.processId();
}

} // namespace

class tst_DataFolderLock : public QObject
{
    Q_OBJECT

private slots:
    void aSecondApplicationStops();
    void aCrashedApplicationsLockIsTakenOver();
    void anotherDataFolderIsFree();
    void aDeletedDataFolderIsLockedAgain();
};

void tst_DataFolderLock::aSecondApplicationStops()
{
    Application first;
    first.process.start();
    QTRY_VERIFY_WITH_TIMEOUT(holdsTheFolder(first), patience);

    // A second application process: it says so and opens nothing.
    Application second;
    second.process.start();
    QTRY_VERIFY_WITH_TIMEOUT(second.said("❌ " + alreadyRunning), patience);
    QVERIFY(!second.said("store"));

    // The same check in this process: the message box, then the exit.
    Console::Capture console;
    QString shownText;
    // The box waits for the user: pressed once it is up.
    QTimer user;
    connect(&user, &QTimer::timeout, this, [&] {
        QMessageBox *box = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QLatin1String("alreadyRunningBox") && widget->isVisible())
                box = qobject_cast<QMessageBox *>(widget);
        }
        if (box && box->isVisible()) {
            shownText = box->text();
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        }
    });
    user.start(10);
    DataFolderLock lock;
    QVERIFY(!lock.acquire());
    QCOMPARE(shownText, alreadyRunning);
    QCOMPARE(console.lines().size(), 1);
    QVERIFY(console.lines().first().startsWith("❌ " + alreadyRunning));
    QVERIFY(console.lines().first().contains(QString::number(first.process.processId())));
    QCOMPARE(first.process.state(), QProcess::Running);
}

void tst_DataFolderLock::aCrashedApplicationsLockIsTakenOver()
{
    Application crashed;
    crashed.process.start();
    QTRY_VERIFY_WITH_TIMEOUT(holdsTheFolder(crashed), patience);
    crashed.process.kill();
    QVERIFY(crashed.process.waitForFinished());
    QVERIFY(QFileInfo::exists(lockPath()));   // left behind

    Console::Capture console;
    DataFolderLock lock;
    QVERIFY(lock.acquire());
    QVERIFY(console.lines().isEmpty());

    // Now this process holds it: the next application stops.
    Application next;
    next.process.start();
    QTRY_VERIFY_WITH_TIMEOUT(next.said("❌ " + alreadyRunning), patience);
}

void tst_DataFolderLock::anotherDataFolderIsFree()
{
    Application running;
    running.process.start();
    QTRY_VERIFY_WITH_TIMEOUT(holdsTheFolder(running), patience);
    QTemporaryDir other;
    Console::Capture console;
    DataFolderLock lock(other.path());
    QVERIFY(lock.acquire());
    QVERIFY(console.lines().isEmpty());
}

void tst_DataFolderLock::aDeletedDataFolderIsLockedAgain()
{
    // The folder goes with its lock file while the store is open; once the
    // store is written anew, a second application still stops.
    DataFolderLock lock;
    QVERIFY(lock.acquire());
    std::unique_ptr<ModelContainer> container = makeDoverazModelContainer();
    lock.keepWith(*container);
    QVERIFY(QDir(lock.folder()).removeRecursively());
    ModelContext &context = container->mainContext();
    context.insert(new Project(QUuid::createUuid(), QStringLiteral("Kept"), QStringLiteral("file:///kept/")));
    QVERIFY(context.save());
    QVERIFY(QFileInfo::exists(container->path()));
    QTRY_VERIFY(QFileInfo::exists(lockPath()));

    Application second;
    second.process.start();
    QTRY_VERIFY_WITH_TIMEOUT(second.said("❌ " + alreadyRunning), patience);
}

DOVERAZ_TEST_MAIN(tst_DataFolderLock)
#include "tst_DataFolderLock.moc"
