// The ticket sheet's form on its own: validity, the new-file list on a real
// folder, what Save hands on, the defaults applied when it appears, and the
// search text. No ticket service: an edited ticket is a plain record here.

#include "Doveraz/Account/AuthenticationManager.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Tickets/Create/CreateAgileTicketSheet.h"
#include "Platform/Foundation/Text.h"
#include "Platform/UI/VScrollChips.h"
#include "Platform/UI/ViewAnimation.h"
#include "Platform/UI/ViewEnvironment.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <memory>

using namespace doveraz;

namespace {

using Hit = CreateAgileTicketSheet::Hit;

// A detached ticket to edit, in no store and of no project.
std::unique_ptr<AgileTicket> ticketToEdit(const QUrl &mainFile, const QString &creator = QStringLiteral("Ada"),
                                          const QString &assignee = QStringLiteral("Grace"))
{
    // Ten minutes in the past, so that a save made during the test gives a strictly later
    // updatedAt even when it follows at once.
    const QDateTime then = QDateTime::currentDateTimeUtc().addSecs(-600);
    return std::make_unique<AgileTicket>(AgileTicket::Fields{.title = QStringLiteral("Old title"),
                                                             .summary = QStringLiteral("Old summary"),
                                                             .creator = creator,
                                                             .creatorId = QUuid::createUuid(),
                                                             .assignee = assignee,
                                                             .assigneeId = QUuid::createUuid(),
                                                             .status = TicketStatus::backlog,
                                                             .mainFile = mainFile,
                                                             .createdAt = then,
                                                             .updatedAt = then});
}

// Looks through the whole subtree and returns null when nothing matches. Callers use the result
// unchecked, so the warning names the missing widget before the test goes down on it.
template<typename T>
T *child(QWidget *sheet, const char *name)
{
    T *found = sheet->findChild<T *>(QLatin1String(name));
    if (!found)
        qWarning("no child %s", name);
    return found;
}

// Restricted to the sheet's direct children, so a button of the same name deeper down, such as in
// a nested dialog, cannot be picked up. It returns null without a warning, because the delete test
// uses it to prove that a button is absent.
QPushButton *footerButton(QWidget *sheet, const char *name)
{
    return sheet->findChild<QPushButton *>(QLatin1String(name), Qt::FindDirectChildrenOnly);
}

} // namespace

class tst_CreateAgileTicketSheet : public QObject
{
    Q_OBJECT

    std::unique_ptr<QWidget> m_host;
    std::unique_ptr<AuthenticationManager> m_auth;
    // Owned here and also a child of m_host. It has to go first: a host destroyed earlier would
    // delete its child, and this pointer would then delete it again. Being declared last gives the
    // same order when the test object itself is destroyed.
    std::unique_ptr<CreateAgileTicketSheet> m_sheet;

    // A sheet inside a host window whose environment holds the session.
    CreateAgileTicketSheet *open(CreateAgileTicketSheet::Inputs inputs, bool signedIn = false)
    {
        // Assigning a new m_host destroys the old one together with its children, so a sheet left
        // from an earlier open() in the same test is released first.
        m_sheet.reset();
        m_host = std::make_unique<QWidget>();
        m_auth = std::make_unique<AuthenticationManager>();
        // When signed out, the environment still holds a manager, just one on which didLogin was
        // never called.
        if (signedIn) {
            CurrentUser user;
            user.username = QStringLiteral("ada");
            m_auth->didLogin(user);
        }
        // Set before the sheet is built, so the session can be found through its parent from the
        // start. The environment is handed a plain pointer, and m_auth stays the owner.
        ViewEnvironment::setValue(m_host.get(), AuthenticationManager::environmentKey, m_auth.get());
        m_host->resize(800, 700);
        m_host->show();
        m_sheet = std::make_unique<CreateAgileTicketSheet>(std::move(inputs), m_host.get());
        // The sheet has to be shown, not just built: the defaults are applied when it appears, and
        // isVisible() on its labels is true only while their parents are visible too.
        m_sheet->open();
        return m_sheet.get();
    }

private slots:
    // With animations off, the tests can compare heights and visibility straight after an action
    // instead of waiting for a transition to end.
    void initTestCase() { ViewAnimation::setEnabled(false); }
    void cleanup()
    {
        // Child before parent, and the session last, so that it outlives the widgets that were
        // given it.
        m_sheet.reset();
        m_host.reset();
        m_auth.reset();
    }

    void canSave_data();
    void canSave();
    void newFileRows_data();
    void newFileRows();
    void newFileListAddsOnceAndRemoves();
    void submitNormalises_data();
    void submitNormalises();
    void onAppear_data();
    void onAppear();
    void draftSummaryAndClear();
    void contextQuery_data();
    void contextQuery();
    void hitsSortStably();
    void deleteOnlyWhenEditing();
};

void tst_CreateAgileTicketSheet::canSave_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("withMainFile");
    QTest::addColumn<bool>("expected");
    QTest::newRow("title and main file") << "Fix login" << true << true;
    // Line breaks count as blank in a title. The new-file field differs: there only tabs and
    // spaces are trimmed.
    QTest::newRow("spaces and line breaks only") << " \n\t " << true << false;
    QTest::newRow("no main file") << "Fix login" << false << false;
    // Only the check ignores the padding here; the title itself is trimmed when the ticket is
    // saved, which submitNormalises covers.
    QTest::newRow("padded title") << "  x  " << true << true;
}

void tst_CreateAgileTicketSheet::canSave()
{
    QFETCH(QString, title);
    QFETCH(bool, withMainFile);
    QFETCH(bool, expected);
    // An empty URL in the ticket stands for no main file. The sheet gets its main file from the
    // edited ticket, so that is how each row chooses between the two cases.
    auto ticket = ticketToEdit(withMainFile ? QUrl::fromLocalFile(QStringLiteral("/p/App.swift")) : QUrl());
    CreateAgileTicketSheet::Inputs inputs;
    inputs.ticketToEdit = ticket.get();
    CreateAgileTicketSheet *sheet = open(inputs);
    // Replaces the "Old title" taken from the ticket, which would otherwise make the blank row
    // pass as valid.
    child<QLineEdit>(sheet, "ticketTitleField")->setText(title);
    QCOMPARE(sheet->canSave(), expected);
    QCOMPARE(footerButton(sheet, "saveButton")->isEnabled(), expected);
    QCOMPARE(child<QLabel>(sheet, "noMainFileLabel")->isVisible(), !withMainFile);
}

void tst_CreateAgileTicketSheet::newFileRows_data()
{
    QTest::addColumn<QString>("mainFile");   // below the folder; empty: none
    QTest::addColumn<bool>("withProject");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");   // the added path: "{root}" or "{cwd}"; empty: nothing added
    QTest::addColumn<bool>("warning");
    // The base is the main file's folder: {root}/src/app.c gives {root}/src, and lib/new.c below
    // it gives {root}/src/lib/new.c. The project folder is given as well but does not count while
    // there is a main file.
    QTest::newRow("relative to the main file") << "src/app.c" << true << "lib/new.c" << "{root}/src/lib/new.c" << false;
    QTest::newRow("existing beside the main file") << "src/app.c" << true << "existing.c" << "" << true;
    // Blank input disables Add without a warning, since there is no path that could exist.
    QTest::newRow("spaces only") << "src/app.c" << true << "   " << "" << false;
    QTest::newRow("tabs and spaces trimmed") << "src/app.c" << true << "\t new.c \t" << "{root}/src/new.c" << false;
    // The trailing line break is kept as part of the file name, so the expected path ends in it
    // too.
    QTest::newRow("a line break stays") << "src/app.c" << true << "new.c\n" << "{root}/src/new.c\n" << false;
    QTest::newRow("project folder without a main file") << "" << true << "Sources/New.swift" << "{root}/Sources/New.swift"
                                                        << false;
    // "src" is a folder, so a folder in the way blocks a new file just as an existing file does.
    QTest::newRow("existing in the project folder") << "" << true << "src" << "" << true;
    // With neither a main file nor a project, the path is resolved against the process's current
    // directory.
    QTest::newRow("neither: the current directory") << "" << false << "nowhere/New.swift"
                                                    << "{cwd}/nowhere/New.swift" << false;
}

void tst_CreateAgileTicketSheet::newFileRows()
{
    QFETCH(QString, mainFile);
    QFETCH(bool, withProject);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    QFETCH(bool, warning);
    QTemporaryDir root;
    // Opening a file for writing creates it but not its parent folder, so src has to be there
    // before the loop makes the two empty files.
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("src")));
    for (const char *name : {"src/app.c", "src/existing.c"}) {
        QFile file(root.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    Project project(QUuid::createUuid(), QStringLiteral("P"), urlString(QUrl::fromLocalFile(root.path() + "/")));
    std::unique_ptr<AgileTicket> ticket;
    CreateAgileTicketSheet::Inputs inputs;
    if (!mainFile.isEmpty()) {
        ticket = ticketToEdit(QUrl::fromLocalFile(root.filePath(mainFile)));
        inputs.ticketToEdit = ticket.get();
    }
    if (withProject)
        inputs.project = &project;
    CreateAgileTicketSheet *sheet = open(inputs);
    auto *field = child<QLineEdit>(sheet, "newFilePathField");
    auto *add = child<QPushButton>(sheet, "addNewFileButton");
    field->setText(typed);
    QCOMPARE(child<QLabel>(sheet, "newFileExistsWarning")->isVisible(), warning);
    // An empty expected path means the input is refused, so the same column also tells whether Add
    // is enabled.
    QCOMPARE(add->isEnabled(), !expected.isEmpty());
    // The hint depends on the main file alone: without one it shows the general example, whether
    // or not there is a project.
    QCOMPARE(field->placeholderText(), mainFile.isEmpty() ? QStringLiteral("e.g. Sources/Models/NewModel.swift")
                                                          : QStringLiteral("e.g. NewFile.swift (relative to Main File)"));

    sheet->addNewFile();   // as the Add button would, also when it is disabled
    // addNewFile() must check the input itself and not rely on the disabled button. Refused text
    // stays in the field, so the user can correct it.
    if (expected.isEmpty()) {
        QVERIFY(sheet->newFileRequests().isEmpty());
        QCOMPARE(field->text(), typed);
        return;
    }
    // The temporary folder and the current directory are known only at run time, so the rows carry
    // placeholders that are filled in here.
    expected.replace(QStringLiteral("{root}"), root.path()).replace(QStringLiteral("{cwd}"), QDir::currentPath());
    QCOMPARE(sheet->newFileRequests().size(), 1);
    QCOMPARE(sheet->newFileRequests().first().toLocalFile(), expected);
    QCOMPARE(field->text(), QString());
    QCOMPARE(sheet->findChildren<QFrame *>(QStringLiteral("newFileRow")).size(), 1);
}

void tst_CreateAgileTicketSheet::newFileListAddsOnceAndRemoves()
{
    auto ticket = ticketToEdit(QUrl::fromLocalFile(QStringLiteral("/p/src/app.c")));
    CreateAgileTicketSheet::Inputs inputs;
    inputs.ticketToEdit = ticket.get();
    CreateAgileTicketSheet *sheet = open(inputs);
    auto *field = child<QLineEdit>(sheet, "newFilePathField");
    auto *add = child<QPushButton>(sheet, "addNewFileButton");
    // The third entry repeats the first. It resolves to the same URL and is dropped, yet the field
    // is cleared as for a new one, so three clicks leave two requests in the order they were first
    // added.
    for (const QString &typed : {QStringLiteral("lib/new.c"), QStringLiteral("other.c"), QStringLiteral("lib/new.c")}) {
        field->setText(typed);
        QTest::mouseClick(add, Qt::LeftButton);
        QCOMPARE(field->text(), QString());
    }
    QCOMPARE(sheet->newFileRequests(), (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/p/src/lib/new.c")),
                                                    QUrl::fromLocalFile(QStringLiteral("/p/src/other.c"))}));
    QList<QFrame *> rows = sheet->findChildren<QFrame *>(QStringLiteral("newFileRow"));
    QCOMPARE(rows.size(), 2);
    // A row shows only the last part of the path: lib/new.c appears as new.c.
    QCOMPARE(rows.first()->findChild<QLabel *>(QStringLiteral("newFileName"))->text(), QStringLiteral("new.c"));
    QTest::mouseClick(rows.first()->findChild<QToolButton *>(QStringLiteral("removeNewFileButton")), Qt::LeftButton);
    QCOMPARE(sheet->newFileRequests(), QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/p/src/other.c"))});
    // Searched again because the pointers in rows may be stale after a removal. No event loop turn
    // lies between the click and this count, so the row must leave the sheet at once.
    QCOMPARE(sheet->findChildren<QFrame *>(QStringLiteral("newFileRow")).size(), 1);
}

void tst_CreateAgileTicketSheet::submitNormalises_data()
{
    QTest::addColumn<QStringList>("typed");      // title, summary, creator, assignee
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("trimmed title and summary") << QStringList{"  Add login \n", "\n Use passkeys  ", "Ada", "Grace"}
                                               << QStringList{"Add login", "Use passkeys", "Ada", "Grace"};
    // Creator and assignee are tested for blankness after trimming, line breaks included: " \t"
    // becomes "Me" and "\n" becomes "Unassigned". An empty summary is allowed and stays empty.
    QTest::newRow("blank people take the defaults") << QStringList{"T", "", " \t", "\n"}
                                                    << QStringList{"T", "", "Me", "Unassigned"};
    // Trimming serves only the blank test for people; a name with any visible text is stored
    // exactly as typed, unlike the title and summary.
    QTest::newRow("people keep their spaces") << QStringList{"T", "S", "  Ada  ", " Grace "}
                                              << QStringList{"T", "S", "  Ada  ", " Grace "};
}

void tst_CreateAgileTicketSheet::submitNormalises()
{
    QFETCH(QStringList, typed);
    QFETCH(QStringList, expected);
    auto ticket = ticketToEdit(QUrl::fromLocalFile(QStringLiteral("/p/App.swift")));
    const QDateTime before = ticket->updatedAt();
    QList<AgileTicket *> saved;
    CreateAgileTicketSheet::Inputs inputs;
    inputs.ticketToEdit = ticket.get();
    inputs.onCreate = [&](AgileTicket *t) { saved.append(t); };
    CreateAgileTicketSheet *sheet = open(inputs);
    child<QLineEdit>(sheet, "ticketTitleField")->setText(typed[0]);
    child<QPlainTextEdit>(sheet, "ticketSummaryField")->setPlainText(typed[1]);
    child<QLineEdit>(sheet, "ticketCreatorField")->setText(typed[2]);
    child<QLineEdit>(sheet, "ticketAssigneeField")->setText(typed[3]);
    QTest::mouseClick(footerButton(sheet, "saveButton"), Qt::LeftButton);
    // Polled because the callback may arrive after the click has returned.
    QTRY_COMPARE(saved.size(), 1);
    // The callback also reports edits, and with the same object: the sheet writes into the given
    // ticket and makes no new one.
    QCOMPARE(saved.first(), ticket.get());
    QCOMPARE((QStringList{ticket->title(), ticket->summary(), ticket->creator(), ticket->assignee()}), expected);
    QVERIFY(ticket->updatedAt() > before);
    // The ticket was built without any associated files, so this entry comes from the sheet, which
    // counts the main file among the attachments.
    QCOMPARE(ticket->associatedFilesArray(), QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/p/App.swift"))});
    QVERIFY(!sheet->isSaving());
}

void tst_CreateAgileTicketSheet::onAppear_data()
{
    QTest::addColumn<bool>("editing");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("creator");
    QTest::addColumn<QString>("assignee");
    // The signed-in username fills both fields of a new ticket; without a user they fall back to
    // "Me" and "Unassigned".
    QTest::newRow("new, signed in") << false << true << "ada" << "ada";
    QTest::newRow("new, signed out") << false << false << "Me" << "Unassigned";
    // The ticket's stored names equal the fallback texts, and a user is signed in. The sheet must
    // not take them for unset fields and put "ada" there, which would change who the ticket
    // belongs to.
    QTest::newRow("edit keeps the default names") << true << true << "Me" << "Unassigned";
}

void tst_CreateAgileTicketSheet::onAppear()
{
    QFETCH(bool, editing);
    QFETCH(bool, signedIn);
    QFETCH(QString, creator);
    QFETCH(QString, assignee);
    const QUrl main = QUrl::fromLocalFile(QStringLiteral("/p/Sources/App.swift"));
    auto ticket = ticketToEdit(main, QStringLiteral("Me"), QStringLiteral("Unassigned"));
    CreateAgileTicketSheet::Inputs inputs;
    if (editing)
        inputs.ticketToEdit = ticket.get();
    CreateAgileTicketSheet *sheet = open(inputs, signedIn);
    QCOMPARE(child<QLineEdit>(sheet, "ticketCreatorField")->text(), creator);
    QCOMPARE(child<QLineEdit>(sheet, "ticketAssigneeField")->text(), assignee);
    QCOMPARE(child<QLabel>(sheet, "sheetHeading")->text(), editing ? QStringLiteral("Edit Ticket") : QStringLiteral("New Ticket"));
    QCOMPARE(footerButton(sheet, "saveButton")->text(), editing ? QStringLiteral("Save") : QStringLiteral("Create"));
    // The main file is one of the attachments as soon as the sheet is shown.
    QCOMPARE(child<VScrollChips>(sheet, "attachmentChips")->urls(), editing ? QList<QUrl>{main} : QList<QUrl>{});
    // The strip's height follows its content: 44 with the one chip of the edited ticket, 28 when
    // there is none.
    QCOMPARE(child<VScrollChips>(sheet, "attachmentChips")->height(), editing ? 44 : 28);
    if (editing)
        QCOMPARE(child<QPlainTextEdit>(sheet, "ticketSummaryField")->toPlainText(), QStringLiteral("Old summary"));
}

void tst_CreateAgileTicketSheet::draftSummaryAndClear()
{
    CreateAgileTicketSheet::Inputs inputs;
    inputs.initialSummary = QStringLiteral("Make the cache expire after a day");
    auto ticket = ticketToEdit(QUrl::fromLocalFile(QStringLiteral("/p/Cache.swift")));
    CreateAgileTicketSheet *sheet = open(inputs);
    auto *summary = child<QPlainTextEdit>(sheet, "ticketSummaryField");
    QCOMPARE(summary->toPlainText(), QStringLiteral("Make the cache expire after a day"));
    QCOMPARE(summary->placeholderText(),
             QStringLiteral("What is the problem or task? Include context and acceptance criteria."));

    // Clear empties the attachments, the main file's entry too; the strip shrinks.
    cleanup();
    // A new Inputs without initialSummary, so that the draft text of the first half has no part in
    // the editing half.
    CreateAgileTicketSheet::Inputs editInputs;
    editInputs.ticketToEdit = ticket.get();
    sheet = open(editInputs);
    auto *clear = child<QPushButton>(sheet, "clearAttachmentsButton");
    QVERIFY(clear->isEnabled());
    QTest::mouseClick(clear, Qt::LeftButton);
    // Clear empties only the list of attachments. The main file itself remains set, which is why
    // it has a button of its own further down.
    QVERIFY(sheet->associatedFiles().isEmpty());
    QVERIFY(!clear->isEnabled());
    QCOMPARE(child<VScrollChips>(sheet, "attachmentChips")->height(), 28);
    QCOMPARE(child<QLabel>(sheet, "noChipsLabel")->text(), QStringLiteral("None selected"));
    // Clearing the main file leaves the form unsavable.
    QTest::mouseClick(child<QToolButton>(sheet, "clearMainFileButton"), Qt::LeftButton);
    QVERIFY(!sheet->mainFile());
    // The title is still "Old title", so the missing main file is the only reason for Save to be
    // disabled.
    QVERIFY(!footerButton(sheet, "saveButton")->isEnabled());
}

void tst_CreateAgileTicketSheet::contextQuery_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("withMainFile");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("expected");
    // The parts are joined by a blank line, and the main file is given by name without its folder:
    // /p/docs/plan.md becomes "Main File: plan.md".
    QTest::newRow("all three") << "Add login" << true << "Use passkeys"
                               << "Add login\n\nMain File: plan.md\n\nUse passkeys";
    // An empty part is left out together with its separator, so no blank lines stand before or
    // after the remaining one.
    QTest::newRow("only the main file") << "" << true << "" << "Main File: plan.md";
    QTest::newRow("nothing") << "" << false << "" << "";
    // A part is left out only when it is empty, not when it is blank. The title of two spaces
    // stays, then comes the separator, then " x \n" untrimmed, which gives "  \n\n x \n".
    QTest::newRow("as typed, spaces count") << "  " << false << " x \n" << "  \n\n x \n";
}

void tst_CreateAgileTicketSheet::contextQuery()
{
    QFETCH(QString, title);
    QFETCH(bool, withMainFile);
    QFETCH(QString, summary);
    QFETCH(QString, expected);
    auto ticket = ticketToEdit(QUrl::fromLocalFile(QStringLiteral("/p/docs/plan.md")));
    CreateAgileTicketSheet::Inputs inputs;
    if (withMainFile)
        inputs.ticketToEdit = ticket.get();
    CreateAgileTicketSheet *sheet = open(inputs);
    // Both fields are always written, even with empty text, because an edited ticket fills them
    // with its old title and summary.
    child<QLineEdit>(sheet, "ticketTitleField")->setText(title);
    child<QPlainTextEdit>(sheet, "ticketSummaryField")->setPlainText(summary);
    QCOMPARE(sheet->contextQuery(), expected);
}

void tst_CreateAgileTicketSheet::hitsSortStably()
{
    const QUrl a = QUrl::fromLocalFile(QStringLiteral("/p/a.swift"));
    const QUrl b = QUrl::fromLocalFile(QStringLiteral("/p/b.swift"));
    const QUrl c = QUrl::fromLocalFile(QStringLiteral("/p/c.swift"));
    // Equal distances keep their input order. The two at 0.1 come first as b, a, then the two at
    // 0.4 as a, c. The file a occurs twice and both hits stay, so sorting does not remove
    // duplicates.
    const QList<Hit> sorted = CreateAgileTicketSheet::sortedByDistance({{a, 0.4f}, {b, 0.1f}, {c, 0.4f}, {a, 0.1f}});
    QList<QUrl> order;
    for (const Hit &hit : sorted)
        order.append(hit.url);
    QCOMPARE(order, (QList<QUrl>{b, a, a, c}));
}

void tst_CreateAgileTicketSheet::deleteOnlyWhenEditing()
{
    CreateAgileTicketSheet::Inputs fresh;
    CreateAgileTicketSheet *sheet = open(fresh);
    // For a new ticket the button is not created at all, rather than hidden or disabled.
    QVERIFY(!footerButton(sheet, "deleteButton"));

    auto ticket = ticketToEdit(QUrl::fromLocalFile(QStringLiteral("/p/App.swift")));
    int cancelled = 0;
    CreateAgileTicketSheet::Inputs inputs;
    inputs.ticketToEdit = ticket.get();
    inputs.onCancel = [&] { ++cancelled; };
    // open() destroys the previous sheet, so the old pointer must be replaced before it is used
    // again.
    sheet = open(inputs);
    QTest::mouseClick(footerButton(sheet, "deleteButton"), Qt::LeftButton);
    // The confirmation must not block: a dialog that ran its own event loop inside the click would
    // keep the test from ever getting here.
    QMessageBox *confirmation = sheet->deleteConfirmation();
    QVERIFY(confirmation);
    QCOMPARE(confirmation->text(), QStringLiteral("Are you sure you want to delete this ticket? This action cannot be undone."));
    QTest::mouseClick(confirmation->findChild<QPushButton *>(QStringLiteral("cancelDeleteButton")), Qt::LeftButton);
    QTRY_VERIFY(!sheet->deleteConfirmation());
    QCOMPARE(ticket->status(), TicketStatus::backlog);
    // Dismissing the confirmation only returns to the sheet. onCancel stands for closing the sheet
    // itself, so it must not have been called yet.
    QCOMPARE(cancelled, 0);

    // Without a service the ticket is only marked, and the presenter closes the sheet.
    QTest::mouseClick(footerButton(sheet, "deleteButton"), Qt::LeftButton);
    QTest::mouseClick(sheet->deleteConfirmation()->findChild<QPushButton *>(QStringLiteral("confirmDeleteButton")),
                      Qt::LeftButton);
    // Deleting ends through the same onCancel callback as leaving the sheet, and exactly once;
    // onCreate plays no part in it.
    QTRY_COMPARE(cancelled, 1);
    QCOMPARE(ticket->status(), TicketStatus::deleted);
}

// The class with Q_OBJECT is declared in a .cpp, so its generated moc code has to be included at
// the end, after the class is complete.
DOVERAZ_TEST_MAIN(tst_CreateAgileTicketSheet)
#include "tst_CreateAgileTicketSheet.moc"
