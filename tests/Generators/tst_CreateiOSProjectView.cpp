/*
 * Drives the sheet that creates an iOS project through its own widgets, with a fake Xcode project
 * generator behind it, and checks what it shows, what lands in the documents folder and when it
 * reports back. A test opens its sheet with openSheet(), whose callback notes the sheet's state at
 * the moment it is called. The test then types or clicks and waits on isCreating(), on the sheet's
 * visibility or on the finished signal. A gated generator holds a run halfway until release(), so
 * the state during a run can be checked without racing it.
 */
#include "Doveraz/Generators/CreateiOSProjectView.h"
#include "FakeXcodeProjectGenerator.h"
#include "GeneratorTestSupport.h"
#include "Platform/Foundation/DocumentsFolder.h"
#include "support/Screenshot.h"
#include "support/TestMain.h"

#include <QCheckBox>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QThread>

using namespace doveraz;
using namespace doveraz::test;

namespace {

// Long enough for a loaded machine; the sheet's own run never waits on a clock.
constexpr int generationTimeout = 30000;

// What the sheet hands to its callback, and whether it was still open then.
struct Callbacks
{
    // The three lists grow together, one entry for each call, so comparing a whole list also
    // checks how often the callback ran.
    QList<QUrl> folders;
    QList<bool> sheetWasOpen;
    QList<bool> onGuiThread;
};

} // namespace

class tst_CreateiOSProjectView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void initialForm();
    void successCallsBackOnceBeforeClosing_data();
    void successCallsBackOnceBeforeClosing();
    void failureShowsRedTextClearedOnTheNextPress();
    void nothingClosesItWhileCreating();
    void cancelClosesWithoutCreating();

private:
    // The folder this names is the one cleanup() deletes whole, so what a test puts there does not
    // reach the next.
    QString documents() const { return *documentsFolder(); }
    // Opens a sheet on the window, its callback recording into m_callbacks.
    CreateiOSProjectView *openSheet(std::shared_ptr<const XcodeProjectGenerator> generator);
    // Finds a widget by type and object name inside m_sheet, so openSheet() has to come first. A
    // missing widget ends the program through qFatal, which is why callers use the result without
    // a null check.
    template<typename T>
    T *child(const char *name) const
    {
        T *widget = m_sheet->findChild<T *>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no %s in the sheet", name);
        return widget;
    }

    // Passed to the sheet as its parent, so resetting it in cleanup() deletes the sheet as well.
    std::unique_ptr<QWidget> m_window;
    // Let go in cleanup too, so a failed check does not leave a run waiting.
    std::shared_ptr<GatedXcodeProjectGenerator> m_gated;
    // Turns null by itself when the sheet is deleted, which is what lets the callback and
    // cleanup() test it before use.
    QPointer<CreateiOSProjectView> m_sheet;
    Callbacks m_callbacks;
};

void tst_CreateiOSProjectView::init()
{
    m_window = std::make_unique<QWidget>();
    m_window->resize(800, 600);
    m_window->show();
    // One test object serves all the test functions, so what an earlier one recorded would still
    // be here.
    m_callbacks = {};
}

void tst_CreateiOSProjectView::cleanup()
{
    // The gate has to open before the wait below; a run still held in the generator would only use
    // up the timeout.
    if (m_gated)
        m_gated->release();
    m_gated.reset();
    // Waits for the run to end before the window and the folder go, as a run under way could still
    // write into the folder while it is being removed.
    if (m_sheet && m_sheet->isCreating())
        QTRY_VERIFY_WITH_TIMEOUT(!m_sheet->isCreating(), generationTimeout);
    m_window.reset();
    QDir(documents()).removeRecursively();
}

CreateiOSProjectView *tst_CreateiOSProjectView::openSheet(std::shared_ptr<const XcodeProjectGenerator> generator)
{
    m_sheet = new CreateiOSProjectView(
        [this](const QUrl &folder) {
            m_callbacks.folders.append(folder);
            // Read inside the callback: this entry is what proves that the callback comes first
            // and the closing second.
            m_callbacks.sheetWasOpen.append(m_sheet && m_sheet->isVisible());
            m_callbacks.onGuiThread.append(QThread::currentThread() == qApp->thread());
        },
        m_window.get());
    // Set before the sheet opens, so no press of Create can reach another generator.
    m_sheet->setXcodeProjectGenerator(std::move(generator));
    m_sheet->open();
    return m_sheet;
}

void tst_CreateiOSProjectView::initialForm()
{
    CreateiOSProjectView *sheet = openSheet(std::make_shared<RecordingXcodeProjectGenerator>());
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QCOMPARE(sheet->width(), 350);
    QCOMPARE(child<QLabel>("titleLabel")->text(), QStringLiteral("New iOS App"));
    auto *name = child<QLineEdit>("projectNameField");
    QCOMPARE(name->text(), QStringLiteral("My iOS App"));
    QCOMPARE(name->placeholderText(), QStringLiteral("Name"));
    auto *toggle = child<QCheckBox>("includeAuthToggle");
    QCOMPARE(toggle->text(), QStringLiteral("Include Authentication"));
    QVERIFY(!toggle->isChecked());
    QVERIFY(child<QLabel>("errorLabel")->isHidden());
    auto *create = child<QPushButton>("createButton");
    QCOMPARE(create->text(), QStringLiteral("Create"));
    QCOMPARE(child<QPushButton>("cancelButton")->text(), QStringLiteral("Cancel"));
    QVERIFY(create->isEnabled());
    maybeSaveScreenshot(sheet, QStringLiteral("createiOSProjectView.png"));

    // Return in the name field starts nothing: the sheet binds no keys.
    QTest::keyClick(name, Qt::Key_Return);
    // Needs no wait: a press of Create has isCreating() true as soon as the click returns, as the
    // tests below rely on.
    QVERIFY(!sheet->isCreating());
    QVERIFY(sheet->isVisible());

    // Only an empty field turns Create off; spaces are the generator's to refuse.
    name->clear();
    QVERIFY(!create->isEnabled());
    QTest::keyClicks(name, QStringLiteral("  "));
    // The button only asks whether the field holds text. Two spaces turn it on here; the failure
    // test presses it with three and gets "Invalid project name".
    QVERIFY(create->isEnabled());
}

void tst_CreateiOSProjectView::successCallsBackOnceBeforeClosing_data()
{
    QTest::addColumn<bool>("includeAuth");
    QTest::newRow("with authentication") << true;
    QTest::newRow("without") << false;
}

// Types a name with blanks around it, "  Foo ", and expects the folder and the project to be
// called "Foo".
void tst_CreateiOSProjectView::successCallsBackOnceBeforeClosing()
{
    QFETCH(bool, includeAuth);
    // Shared with the sheet, so the recorded calls can still be read here after the run.
    auto generator = std::make_shared<RecordingXcodeProjectGenerator>();
    CreateiOSProjectView *sheet = openSheet(generator);
    // Attached before the click, so the signal cannot be missed however soon the run ends.
    QSignalSpy finished(sheet, &QDialog::finished);
    auto *name = child<QLineEdit>("projectNameField");
    name->clear();
    QTest::keyClicks(name, QStringLiteral("  Foo "));
    child<QCheckBox>("includeAuthToggle")->setChecked(includeAuth);
    QTest::mouseClick(child<QPushButton>("createButton"), Qt::LeftButton);

    // The callback has run by the time the dialog finishes, so the recorded lists are complete
    // after this wait.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, generationTimeout);
    const QString project = documents() + QStringLiteral("/Foo");
    QCOMPARE(m_callbacks.folders, QList<QUrl>{QUrl::fromLocalFile(project)});
    QCOMPARE(m_callbacks.sheetWasOpen, QList<bool>{true});
    QCOMPARE(m_callbacks.onGuiThread, QList<bool>{true});
    QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
    QVERIFY(!sheet->isVisible());
    // Comparing with includeAuth covers both rows: the file must be there with authentication and
    // must be absent without.
    QCOMPARE(QFileInfo::exists(project + QStringLiteral("/Foo/Core/Auth/Auth.swift")), includeAuth);
    QCOMPARE(generator->calls().size(), 1);
    QCOMPARE(generator->calls().first().writtenPath, project + QStringLiteral("/Foo.xcodeproj"));
}

// Fails three times on one open sheet: on a folder that exists, in the project generator and on a
// blank name. The sheet has to stay open and usable after each.
void tst_CreateiOSProjectView::failureShowsRedTextClearedOnTheNextPress()
{
    QVERIFY(QDir().mkpath(documents() + QStringLiteral("/Taken")));
    // Holds each run in the project generator, which then fails.
    m_gated = std::make_shared<GatedXcodeProjectGenerator>(RecordingXcodeProjectGenerator::FailingStep::load,
                                                           QStringLiteral("project.yml: unknown key"));
    CreateiOSProjectView *sheet = openSheet(m_gated);
    auto *name = child<QLineEdit>("projectNameField");
    name->setText(QStringLiteral("Taken"));
    auto *create = child<QPushButton>("createButton");
    auto *error = child<QLabel>("errorLabel");

    QTest::mouseClick(create, Qt::LeftButton);
    // This run ends although the gate has not been released, so the existing folder is refused
    // before the project generator is reached.
    QTRY_VERIFY_WITH_TIMEOUT(!sheet->isCreating(), generationTimeout);
    QCOMPARE(error->text(), QStringLiteral("Project folder already exists"));
    QVERIFY(error->isVisible());
    QCOMPARE(error->palette().color(QPalette::WindowText), QColor(255, 59, 48));
    // Plain text keeps characters such as < in a message from being read as markup.
    QCOMPARE(error->textFormat(), Qt::PlainText);
    QVERIFY(sheet->isVisible());
    maybeSaveScreenshot(sheet, QStringLiteral("createiOSProjectView-failed.png"));

    // Pressed again: the message goes at once, while the run is still held.
    name->setText(QStringLiteral("Foo"));
    QTest::mouseClick(create, Qt::LeftButton);
    QVERIFY(sheet->isCreating());
    QVERIFY(error->isHidden());
    m_gated->release();
    QTRY_VERIFY_WITH_TIMEOUT(!sheet->isCreating(), generationTimeout);
    QCOMPARE(error->text(), QStringLiteral("project.yml: unknown key"));
    QVERIFY(error->isVisible());
    // What the failed run wrote stays.
    QVERIFY(QFileInfo::exists(documents() + QStringLiteral("/Foo/project.yml")));

    // A blank name is the generator's invalid name.
    name->setText(QStringLiteral("   "));
    QTest::mouseClick(create, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!sheet->isCreating(), generationTimeout);
    QCOMPARE(error->text(), QStringLiteral("Invalid project name"));
    // Checked after all three failures: none of them reported a folder.
    QVERIFY(m_callbacks.folders.isEmpty());
    QVERIFY(sheet->isVisible());
}

void tst_CreateiOSProjectView::nothingClosesItWhileCreating()
{
    m_gated = std::make_shared<GatedXcodeProjectGenerator>();
    CreateiOSProjectView *sheet = openSheet(m_gated);
    auto *cancel = child<QPushButton>("cancelButton");
    auto *create = child<QPushButton>("createButton");
    // Pressed with the form untouched, so this run belongs to "My iOS App" without authentication,
    // whatever the fields say later.
    QTest::mouseClick(create, Qt::LeftButton);
    QVERIFY(sheet->isCreating());
    QVERIFY(!cancel->isEnabled());
    QVERIFY(!create->isEnabled());
    maybeSaveScreenshot(sheet, QStringLiteral("createiOSProjectView-creating.png"));

    QTest::keyClick(sheet, Qt::Key_Escape);
    QVERIFY(sheet->isVisible());
    // close() returns false when the dialog refuses the close event. Escape before it and reject()
    // after it are the other two ways out that are tried.
    QVERIFY(!sheet->close());
    QVERIFY(sheet->isVisible());
    sheet->reject();
    QVERIFY(sheet->isVisible());
    QVERIFY(m_callbacks.folders.isEmpty());

    // The inputs stay editable; the run goes on with what they held at the press.
    auto *name = child<QLineEdit>("projectNameField");
    auto *toggle = child<QCheckBox>("includeAuthToggle");
    QVERIFY(name->isEnabled() && toggle->isEnabled());
    name->setText(QStringLiteral("Other"));
    toggle->setChecked(true);

    m_gated->release();
    QTRY_VERIFY_WITH_TIMEOUT(!sheet->isVisible(), generationTimeout);
    const QString project = documents() + QStringLiteral("/My iOS App");
    QCOMPARE(m_callbacks.folders, QList<QUrl>{QUrl::fromLocalFile(project)});
    QCOMPARE(sheet->result(), int(QDialog::Accepted));
    QVERIFY(QFileInfo::exists(project + QStringLiteral("/My iOS App/Info.plist")));
    // The box was ticked and the name changed during the run; neither the Auth folder nor a folder
    // "Other" may come of it.
    QVERIFY(!QFileInfo::exists(project + QStringLiteral("/My iOS App/Core/Auth")));
    QVERIFY(!QFileInfo::exists(documents() + QStringLiteral("/Other")));
}

void tst_CreateiOSProjectView::cancelClosesWithoutCreating()
{
    auto generator = std::make_shared<RecordingXcodeProjectGenerator>();
    CreateiOSProjectView *sheet = openSheet(generator);
    QTest::mouseClick(child<QPushButton>("cancelButton"), Qt::LeftButton);
    QVERIFY(!sheet->isVisible());
    QCOMPARE(sheet->result(), int(QDialog::Rejected));
    QVERIFY(m_callbacks.folders.isEmpty());
    QVERIFY(generator->calls().isEmpty());
    // Hidden entries are listed too, so even a dot file left behind would fail this. A folder that
    // was never made also lists as empty.
    QCOMPARE(QDir(documents()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// The .moc include after this is needed because the Q_OBJECT class is declared in a source file,
// not in a header.
DOVERAZ_TEST_MAIN(tst_CreateiOSProjectView)
#include "tst_CreateiOSProjectView.moc"
