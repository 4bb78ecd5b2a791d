/*
 * Drives the Flutter project sheet through its widgets, with a small shell script put first on
 * PATH in place of the real flutter tool. init() gives each test a temporary folder for the
 * script, a parent window and an empty call record. A test writes the script if it needs one,
 * opens the sheet, types a name, clicks Create and waits on isCreating() or isVisible(). The
 * sheet's callback writes into m_calls, which the checks read afterwards. Test and script talk
 * through the files hold and release, and cleanup() lets a held script go on before it takes the
 * folder away.
 */
#include "Doveraz/Generators/CreateFlutterProjectView.h"
#include "GeneratorTestSupport.h"
#include "Platform/Foundation/DocumentsFolder.h"
#include "support/Screenshot.h"
#include "support/TestMain.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTemporaryDir>

using namespace doveraz;
using namespace doveraz::test;

namespace {

// Generous: the generator runs real processes and the machine may be busy.
constexpr int generationTimeout = 60000;

// A stand-in flutter on the search path. While the file "hold" lies beside
// it, each run waits for "release" there, so a test can look at the sheet in
// the middle of a generation without guessing at times.
void writeFakeFlutter(const QString &folder, int versionStatus)
{
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/flutter");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    // The folder goes in as %1 and the exit status as %2. A --version call prints "sdk missing"
    // whatever the status: with 3 the run fails and leaves that as its last line, with 0 it
    // succeeds all the same. Any other call succeeds and does nothing, so this tool makes no
    // project files.
    file.write(QStringLiteral("#!/bin/sh\n"
                              "gate='%1'\n"
                              "if [ -f \"$gate/hold\" ]; then\n"
                              "  while [ ! -f \"$gate/release\" ]; do sleep 0.05; done\n"
                              "fi\n"
                              "if [ \"$1\" = --version ]; then echo 'sdk missing' >&2; exit %2; fi\n"
                              "exit 0\n")
                   .arg(folder, QString::number(versionStatus))
                   .toUtf8());
    file.close();
    // Closing comes first because it flushes the text, and Linux refuses to run a program that is
    // still open for writing. Without the execute bit a search along PATH would pass the script
    // over.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Opening for writing is enough to create the file. It stays empty, since the script tests only
// whether it exists.
void touch(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
}

// Each callback adds one entry to both lists, so equal indexes belong together. The sheet's
// visibility is noted during the call because it cannot be found out afterwards.
struct Calls
{
    QList<QUrl> folders;
    QList<bool> sheetWasOpen;
};

} // namespace

class tst_CreateFlutterProjectView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void initialState();
    void successCallsBackOnceBeforeClosing();
    void failures_data();
    void failures();
    void retryClearsTheErrorAndTheSheetCannotBeLeftWhileCreating();

private:
    CreateFlutterProjectView *openSheet();
    QString documents() const { return *documentsFolder(); }
    // A widget missing under that name and type ends the whole test program. QVERIFY is no choice
    // here: it leaves with a bare return, which a function with a result cannot do.
    template<typename T>
    T *child(const char *name) const
    {
        T *found = m_sheet->findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no %s", name);
        return found;
    }
    // Replaces the text by key events, as a user would. With an empty name nothing is typed after
    // the Delete, so the field ends up empty.
    void typeName(const QString &name) const
    {
        auto *field = child<QLineEdit>("projectNameField");
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, name);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<EnvironmentGuard> m_path;
    std::unique_ptr<QWidget> m_window;
    QPointer<CreateFlutterProjectView> m_sheet;
    Calls m_calls;
};

void tst_CreateFlutterProjectView::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_path = std::make_unique<EnvironmentGuard>("PATH");
    // The temporary folder comes first so that its flutter wins over an installed one. The rest of
    // PATH stays, since the script itself needs sleep.
    qputenv("PATH", (m_dir->path() + QLatin1Char(':') + qEnvironmentVariable("PATH")).toUtf8());
    m_calls = {};
    m_window = std::make_unique<QWidget>();
    m_window->resize(700, 500);
    m_window->show();
}

void tst_CreateFlutterProjectView::cleanup()
{
    // Let a generation the test left running end before its tool goes.
    touch(m_dir->filePath(QStringLiteral("release")));
    if (m_sheet)
        QTRY_VERIFY_WITH_TIMEOUT(!m_sheet->isCreating(), generationTimeout);
    // The window goes before the folder its sheet may have been using, and the guard on PATH
    // before the folder that PATH names.
    m_window.reset();
    m_path.reset();
    m_dir.reset();
    // Removes the whole folder with whatever it holds, so this program must run where
    // documentsFolder() names a place made for tests.
    QDir(documents()).removeRecursively();
}

CreateFlutterProjectView *tst_CreateFlutterProjectView::openSheet()
{
    // The callback looks at m_sheet when it is called, not when it is made; at this point the
    // pointer does not yet hold the new sheet.
    m_sheet = new CreateFlutterProjectView(
        [this](const QUrl &folder) {
            m_calls.folders.append(folder);
            m_calls.sheetWasOpen.append(m_sheet && m_sheet->isVisible());
        },
        m_window.get());
    m_sheet->open();
    return m_sheet;
}

void tst_CreateFlutterProjectView::initialState()
{
    openSheet();
    QCOMPARE(m_sheet->windowModality(), Qt::WindowModal);
    QCOMPARE(m_sheet->width(), 350);
    QCOMPARE(child<QLabel>("titleLabel")->text(), QStringLiteral("New Flutter App"));
    auto *field = child<QLineEdit>("projectNameField");
    QCOMPARE(field->text(), QStringLiteral("My Flutter App"));
    QCOMPARE(field->placeholderText(), QStringLiteral("Name"));
    QVERIFY(!child<QLabel>("errorLabel")->isVisible());
    auto *create = child<QPushButton>("createButton");
    QCOMPARE(create->text(), QStringLiteral("Create"));
    QVERIFY(create->isEnabled());
    maybeSaveScreenshot(m_sheet, QStringLiteral("flutter-sheet.png"));

    // Return in the name field starts nothing: the sheet binds no keys.
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(!m_sheet->isCreating());
    QVERIFY(m_sheet->isVisible());

    typeName(QString());
    QVERIFY(!create->isEnabled());
    // Blanks count as text for the button. The "blank name" row of failures() shows that the click
    // then ends in an error.
    typeName(QStringLiteral("   "));
    QVERIFY(create->isEnabled());

    // Cancel closes it, nothing created.
    QTest::mouseClick(child<QPushButton>("cancelButton"), Qt::LeftButton);
    QVERIFY(!m_sheet->isVisible());
    QCOMPARE(m_sheet->result(), int(QDialog::Rejected));
    QVERIFY(m_calls.folders.isEmpty());
}

void tst_CreateFlutterProjectView::successCallsBackOnceBeforeClosing()
{
    writeFakeFlutter(m_dir->path(), 0);
    openSheet();
    QSignalSpy finished(m_sheet, &QDialog::finished);
    typeName(QStringLiteral("  My Cool App "));
    QTest::mouseClick(child<QPushButton>("createButton"), Qt::LeftButton);
    // Waits for the sheet to close rather than for isCreating(), because the callback and the
    // closing are both checked below.
    QTRY_VERIFY_WITH_TIMEOUT(!m_sheet->isVisible(), generationTimeout);

    QCOMPARE(m_calls.folders, QList<QUrl>{QUrl::fromLocalFile(documents() + QStringLiteral("/My Cool App"))});
    QCOMPARE(m_calls.sheetWasOpen, QList<bool>{true});
    QCOMPARE(finished.count(), 1);
    QCOMPARE(m_sheet->result(), int(QDialog::Accepted));
    QVERIFY(!m_sheet->isCreating());
    QVERIFY(QFileInfo::exists(documents() + QStringLiteral("/My Cool App/lib/core/auth/auth_controller.dart")));
}

void tst_CreateFlutterProjectView::failures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("versionStatus");
    QTest::addColumn<bool>("folderExists");
    QTest::addColumn<QString>("message");
    QTest::newRow("blank name") << "   " << 0 << false << "Invalid app name, cannot locate folder URL.";
    // The tool's own last line below the message.
    QTest::newRow("tool fails") << "Broken" << 3 << false << "Flutter exists but failed to run.\nsdk missing";
    QTest::newRow("no Dart package name")
        << "my-app" << 0 << false
        << "The project name gives the package name \u201cmy-app\u201d, which is no Dart package name: it may hold only "
           "the letters a-z, the digits 0-9 and \u201c_\u201d, and may not start with a digit. Choose another name.";
    QTest::newRow("existing folder") << "Taken" << 0 << true << "Project folder already exists";
}

void tst_CreateFlutterProjectView::failures()
{
    QFETCH(QString, name);
    QFETCH(int, versionStatus);
    QFETCH(bool, folderExists);
    QFETCH(QString, message);
    writeFakeFlutter(m_dir->path(), versionStatus);
    if (folderExists)
        QVERIFY(QDir().mkpath(documents() + QLatin1Char('/') + name));
    openSheet();
    typeName(name);
    QTest::mouseClick(child<QPushButton>("createButton"), Qt::LeftButton);
    // Some rows may be refused within the click and others only after the tool has run; this wait
    // serves both.
    QTRY_VERIFY_WITH_TIMEOUT(!m_sheet->isCreating(), generationTimeout);

    auto *error = child<QLabel>("errorLabel");
    QVERIFY(error->isVisible());
    QCOMPARE(error->text(), message);
    // The message can carry the tool's own output, which must be shown as it is and not read as
    // markup.
    QCOMPARE(error->textFormat(), Qt::PlainText);
    QCOMPARE(error->palette().color(QPalette::WindowText), QColor(255, 59, 48));
    QVERIFY(m_sheet->isVisible());
    QVERIFY(m_calls.folders.isEmpty());
    QVERIFY(child<QPushButton>("createButton")->isEnabled());
    QVERIFY(child<QPushButton>("cancelButton")->isEnabled());
    if (versionStatus)
        maybeSaveScreenshot(m_sheet, QStringLiteral("flutter-sheet-failed.png"));
}

void tst_CreateFlutterProjectView::retryClearsTheErrorAndTheSheetCannotBeLeftWhileCreating()
{
    writeFakeFlutter(m_dir->path(), 3);
    openSheet();
    typeName(QStringLiteral("First"));
    QTest::mouseClick(child<QPushButton>("createButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!m_sheet->isCreating(), generationTimeout);
    auto *error = child<QLabel>("errorLabel");
    QCOMPARE(error->text(), QStringLiteral("Flutter exists but failed to run.\nsdk missing"));
    // Nothing was left behind that would refuse the same name.
    QVERIFY(!QFileInfo::exists(documents() + QStringLiteral("/First")));

    // The tool now works, but holds on until the test lets it go; the same name again.
    writeFakeFlutter(m_dir->path(), 0);
    // The hold must be in place before the click, or the run could be over before the checks
    // below. Once release exists, later calls of the script pass too, although hold is still
    // there.
    touch(m_dir->filePath(QStringLiteral("hold")));
    QTest::mouseClick(child<QPushButton>("createButton"), Qt::LeftButton);
    QVERIFY(m_sheet->isCreating());
    QVERIFY(!error->isVisible());
    QVERIFY(!m_sheet->errorMessage());
    QVERIFY(!child<QPushButton>("cancelButton")->isEnabled());
    QVERIFY(!child<QPushButton>("createButton")->isEnabled());
    maybeSaveScreenshot(m_sheet, QStringLiteral("flutter-sheet-creating.png"));

    QTest::keyClick(m_sheet, Qt::Key_Escape);
    QVERIFY(m_sheet->isVisible());
    m_sheet->reject();
    QVERIFY(m_sheet->isVisible());
    // Escape, reject() and close() are separate ways out of a dialog, so each is tried. close()
    // returns false when the widget refused to close.
    QVERIFY(!m_sheet->close());
    QVERIFY(m_sheet->isVisible());
    QVERIFY(m_calls.folders.isEmpty());

    touch(m_dir->filePath(QStringLiteral("release")));
    QTRY_VERIFY_WITH_TIMEOUT(!m_sheet->isVisible(), generationTimeout);
    QCOMPARE(m_calls.folders, QList<QUrl>{QUrl::fromLocalFile(documents() + QStringLiteral("/First"))});
    QCOMPARE(m_sheet->result(), int(QDialog::Accepted));
}

DOVERAZ_TEST_MAIN(tst_CreateFlutterProjectView)
#include "tst_CreateFlutterProjectView.moc"
