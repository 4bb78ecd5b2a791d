/*
 * Runs the sidebar's file tree in a real window, on a git repository, a store and a controller
 * that talks to the test backend. init() builds the repository, opens it and returns once the git
 * status, the badges and the needed file records have arrived, so tests start from a settled tree.
 * Tests find rows by URL, ask the row delegate for the layout of badge and chips, and send mouse
 * and key events to the places it names. Results are read back from the view, the controller, the
 * store and the requests the backend recorded.
 */
#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Doveraz/Workspace/FileRowDelegate.h"
#include "Doveraz/Workspace/FileTreeModel.h"
#include "Doveraz/Workspace/FileTreeView.h"
#include "Platform/Foundation/Console.h"
#include "Platform/UI/PlainToolTip.h"
#include "Workspace/WorkspaceFixture.h"
#include "support/Screenshot.h"
#include "support/TestMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QToolButton>
#include <QToolTip>

using namespace doveraz;
using namespace doveraz::test;

namespace {

constexpr int patience = 20000; // ms under parallel load

// The names in the order the chips are laid out, so comparisons check the sorting too.
QStringList chipNames(const FileRowDelegate::RowLayout &layout)
{
    QStringList names;
    for (const FileRowDelegate::Chip &chip : layout.chips)
        names.append(chip.name);
    return names;
}

} // namespace

// The sidebar tree on a real project: a git repository with every kind of
// change, tags in a real store, rows clicked as a user clicks them.
class tst_FileTree : public QObject
{
    Q_OBJECT

private slots:
    // The backend starts once for the executable; init() then gives each test and each data row a
    // new store and controller.
    void initTestCase() { m_fixture.start(); }
    void init();
    void cleanup();

    void rows_data();
    void rows();
    void tooltips_data();
    void tooltips();
    void aProjectBelowTheRepositoryTopHasBadges();
    void theReindexButtonFollowsTheSelection();
    void reindexAlert_data();
    void reindexAlert();
    void keysWalkTheTreeAndNeverAskToReindex_data();
    void keysWalkTheTreeAndNeverAskToReindex();
    void detachingATagLeavesTheOtherFile();
    void rowsFollowTheFont_data();
    void rowsFollowTheFont();
    void aRebuildKeepsOpenFoldersAndTheSelection();

private:
    WorkspaceController &controller() { return *m_fixture.controller; }
    QUrl file(const QString &relative) const { return m_folder->file(relative); }
    // An empty path stands for the project folder's own row. A path that is not in the tree gives
    // an invalid index, which reindexAlert() relies on.
    QModelIndex row(const QString &relative) const
    {
        return m_view->fileTreeModel()->indexForUrl(relative.isEmpty() ? m_folder->url() : file(relative));
    }
    // Worked out anew at each call from the view's present state. The rectangles are in viewport
    // coordinates, so their points can be passed to click().
    FileRowDelegate::RowLayout layout(const QModelIndex &index) const
    {
        return m_view->rowDelegate()->layoutRow(m_view->rowOption(index), index);
    }
    // Without a point the click lands 8 pixels into the row, at half its height. A given point is
    // used as it is: take it from a layout of a row already in view, because scrolling would move
    // the row away from it.
    void click(const QModelIndex &index, std::optional<QPoint> at = std::nullopt)
    {
        m_view->scrollTo(index);
        // Read after scrollTo(), which may have moved the row.
        const QRect rect = m_view->visualRect(index);
        QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, at.value_or(QPoint(rect.left() + 8, rect.center().y())));
    }
    // Buttons that are children of the view but hidden are left out, so the count is what a user
    // sees.
    QList<QToolButton *> visibleReindexButtons() const
    {
        QList<QToolButton *> visible;
        for (QToolButton *button : m_view->findChildren<QToolButton *>(QStringLiteral("reindexButton")))
            if (button->isVisible())
                visible.append(button);
        return visible;
    }
    // Searched for by object name below the view's window; null while no alert exists.
    QMessageBox *alert() const { return m_view->window()->findChild<QMessageBox *>(QStringLiteral("reindexAlert")); }
    // A record for the file with the named tags, made as the cache sheet does
    // and stored when it returns.
    void tag(const QString &relative, const QStringList &names);

    WorkspaceFixture m_fixture;
    std::unique_ptr<ProjectFolder> m_folder;
    std::unique_ptr<FileTreeView> m_view;
    // One tag object per name, so that files given the same name share it. The pointers belong to
    // the current store's context and must not be used after cleanup().
    QHash<QString, FileTag *> m_tags;
};

void tst_FileTree::init()
{
    // Must come before the view is made, which takes the controller this creates.
    m_fixture.reset();
    m_folder = std::make_unique<ProjectFolder>(configText());
    TempGitRepo &repo = m_folder->repo;
    repo.writeFile(QStringLiteral("src/main.swift"), "print(\"hello\")\n");
    repo.writeFile(QStringLiteral("docs/guide.md"), "# Guide\n");
    repo.writeFile(QStringLiteral("keep.txt"), "kept on disk\n");
    repo.writeFile(QStringLiteral("src/read me 100% #1 \u00dc.txt"), "unchanged\n");
    // What is written up to here is the unchanged state; the steps that follow make the
    // differences git reports.
    repo.commitAll(QStringLiteral("start"));
    // One file of each change: modified, added, untracked, and deleted from
    // the repository while it stays on disk (ignored from now on).
    repo.writeFile(QStringLiteral("alpha.txt"), "apples pears\n");
    repo.writeFile(QStringLiteral("added.txt"), "new and staged\n");
    // Staged, which makes it an added file instead of an untracked one.
    repo.add({QStringLiteral("added.txt")});
    repo.writeFile(QStringLiteral("fresh.txt"), "new, not staged\n");
    // Takes the file out of the index and leaves it on disk.
    repo.git({QStringLiteral("rm"), QStringLiteral("--cached"), QStringLiteral("--quiet"), QStringLiteral("keep.txt")});
    // Without this git would report keep.txt twice, as deleted from the index and as an untracked
    // file.
    repo.writeFile(QStringLiteral(".git/info/exclude"), "keep.txt\n");

    m_view = std::make_unique<FileTreeView>(controller());
    m_view->resize(700, 420);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    m_fixture.open(m_folder->url());
    // The four are alpha.txt, added.txt, fresh.txt and keep.txt.
    QTRY_COMPARE_WITH_TIMEOUT(controller().gitStatus().changedFiles.size(), 4, patience);
    // Badges wait for git to say where the project lies in the repository.
    QTRY_VERIFY_WITH_TIMEOUT(layout(row(QStringLiteral("alpha.txt"))).badge.has_value(), patience);
    // The file records come from the background run, in no set order; tags
    // go on those records (a record the test made first would be a second one).
    for (const QString &name : {QStringLiteral("alpha.txt"), QStringLiteral("beta.txt"),
                                QStringLiteral("src/read me 100% #1 \u00dc.txt")})
        QTRY_VERIFY_WITH_TIMEOUT(controller().fetchProjectFile(file(name)), patience);
    // The old entries point at tags of the previous test's store.
    m_tags.clear();
}

void tst_FileTree::cleanup()
{
    // The order matters: the view works on the controller that finish() destroys, and the folder
    // stays until the controller that has it open is gone.
    m_view.reset();
    m_fixture.finish();
    m_folder.reset();
}

void tst_FileTree::tag(const QString &relative, const QStringList &names)
{
    ModelContext &context = controller().modelContext();
    const QUrl url = relative.isEmpty() ? m_folder->url() : file(relative);
    // Takes the existing record if there is one, so that the tags land on the record the rows
    // show.
    ProjectFile *record = controller().fetchProjectFile(url);
    if (!record) {
        record = new ProjectFile(QUuid::createUuid(), url.fileName(), urlString(url), std::nullopt);
        context.insert(record);
    }
    for (const QString &name : names) {
        // Hides the method of the same name inside the loop.
        FileTag *tag = m_tags.value(name);
        if (!tag) {
            tag = new FileTag(name);
            context.insert(tag);
            m_tags.insert(name, tag);
        }
        // Sets the whole list again with the record added, so files tagged earlier keep the tag.
        // In detachingATagLeavesTheOtherFile() "shared" first holds alpha.txt, then alpha.txt and
        // beta.txt.
        tag->setFiles(tag->files() << record);
    }
    // The rows follow the tag query, which reads what is stored.
    m_fixture.saveNow();
}

void tst_FileTree::rows_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("badge"); // empty: none
    QTest::addColumn<QStringList>("chips");
    // Sorted without regard to case: the two spellings of alpha come before beta, although beta is
    // tagged first.
    QTest::newRow("modified, three tags") << "alpha.txt" << "M" << QStringList{"Alpha", "alpha", "beta"};
    QTest::newRow("added") << "added.txt" << "A" << QStringList{};
    QTest::newRow("untracked") << "fresh.txt" << "U" << QStringList{};
    QTest::newRow("deleted, still on disk") << "keep.txt" << "D" << QStringList{};
    QTest::newRow("unchanged, one tag") << "beta.txt" << "" << QStringList{"beta"};
    // The record of the folder does get a tag in the test; the row must show no chip all the same.
    QTest::newRow("folder with a tagged record") << "src" << "" << QStringList{};
    QTest::newRow("space, '%', '#' and non-ASCII in the name") << QStringLiteral("src/read me 100% #1 \u00dc.txt") << ""
                                                           << QStringList{"Alpha"};
    QTest::newRow("project folder with a tagged record") << "" << "" << QStringList{};
}

void tst_FileTree::rows()
{
    QFETCH(QString, path);
    QFETCH(QString, badge);
    QFETCH(QStringList, chips);
    // Made out of order; names equal but for case keep the query's order.
    tag(QStringLiteral("alpha.txt"), {QStringLiteral("beta"), QStringLiteral("alpha"), QStringLiteral("Alpha")});
    // Every data row gets all the tags, so a chip that strays to another file's row would show up.
    tag(QStringLiteral("beta.txt"), {QStringLiteral("beta")});
    tag(QStringLiteral("src"), {QStringLiteral("Alpha")});
    tag(QStringLiteral("src/read me 100% #1 \u00dc.txt"), {QStringLiteral("Alpha")});
    tag(QString(), {QStringLiteral("beta")});

    const QModelIndex index = row(path);
    QVERIFY(index.isValid());
    // Also opens the folders above the row, which a file inside src needs before it has a place in
    // the view.
    m_view->scrollTo(index);
    // Hides row() from here on, hence the this-> further down.
    const FileRowDelegate::RowLayout row = layout(index);
    // A missing badge becomes an empty string, to match the table.
    QCOMPARE(row.badge ? gitStatusLetter(*row.badge) : QString(), badge);
    QCOMPARE(chipNames(row), chips);
    QCOMPARE(row.shownName, path.isEmpty() ? QFileInfo(m_folder->path()).fileName() : QFileInfo(path).fileName());

    // One data row is enough for the picture, with src open and a file inside it selected.
    if (QTest::currentDataTag() == QByteArray("modified, three tags")) {
        m_view->expand(this->row(QStringLiteral("src")));
        click(this->row(QStringLiteral("src/main.swift")));
        maybeSaveScreenshot(m_view.get(), QStringLiteral("file-tree-rows.png"));
    }
}

void tst_FileTree::tooltips_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<QString>("text");
    QTest::newRow("badge") << "badge" << "Git status: M";
    // Shown as rich text this would read as a bold word without its tags.
    QTest::newRow("chip, a name that looks like markup") << "chip" << "Tag: <b>bold</b>";
    QTest::newRow("remove control") << "remove" << "Remove tag <b>bold</b>";
}

void tst_FileTree::tooltips()
{
    QFETCH(QString, part);
    QFETCH(QString, text);
    tag(QStringLiteral("alpha.txt"), {QStringLiteral("<b>bold</b>")});
    const QModelIndex alpha = row(QStringLiteral("alpha.txt"));
    const FileRowDelegate::RowLayout row = layout(alpha);
    QCOMPARE(row.chips.size(), 1);
    // For the chip the point is 6 pixels in and 4 down from its top left corner, to hit the chip's
    // body and not the remove control, which has a tooltip of its own.
    const QPoint at = part == QLatin1String("badge") ? row.badgeRect.center()
        : part == QLatin1String("chip")              ? row.chips.first().rect.topLeft() + QPoint(6, 4)
                                                     : row.chips.first().remove.center();
    // Sent by hand so that the test need not rest the mouse on the row and wait for the tooltip
    // delay.
    QHelpEvent event(QEvent::ToolTip, at, m_view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(m_view->viewport(), &event);
    // Shown as the text itself, never as markup.
    QTRY_COMPARE(QToolTip::text(), plainToolTip(text));
    // The tooltip belongs to the whole application, so it should not linger into the next data
    // row.
    QToolTip::hideText();
}

void tst_FileTree::aProjectBelowTheRepositoryTopHasBadges()
{
    // git names changes from the top level ("app/x.txt"); the tree's paths
    // are relative to the project folder ("x.txt").
    TempGitRepo repo;
    repo.writeFile(QStringLiteral("app/vederuv-avozir.json"), configText());
    repo.writeFile(QStringLiteral("app/x.txt"), "one\n");
    // Has the same name as the changed file below app but is itself unchanged.
    repo.writeFile(QStringLiteral("x.txt"), "top\n");
    repo.commitAll(QStringLiteral("start"));
    repo.writeFile(QStringLiteral("app/x.txt"), "two\n");
    repo.writeFile(QStringLiteral("app/y.txt"), "new\n");
    const QUrl app = fileUrl(repo.filePath(QStringLiteral("app")));
    m_fixture.open(app);
    // The project opened by init() had four changes; two means the status now belongs to this one,
    // with x.txt modified and y.txt untracked.
    QTRY_COMPARE_WITH_TIMEOUT(controller().gitStatus().changedFiles.size(), 2, patience);

    FileTreeModel &model = *m_view->fileTreeModel();
    const QModelIndex x = model.indexForUrl(fileUrl(repo.filePath(QStringLiteral("app/x.txt"))));
    const QModelIndex y = model.indexForUrl(fileUrl(repo.filePath(QStringLiteral("app/y.txt"))));
    // Waiting for one badge is enough: they all depend on git saying where the project lies, so
    // y.txt is read without another wait.
    QTRY_VERIFY_WITH_TIMEOUT(layout(x).badge.has_value(), patience);
    QCOMPARE(gitStatusLetter(*layout(x).badge), QStringLiteral("M"));
    QCOMPARE(gitStatusLetter(*layout(y).badge), QStringLiteral("U"));
    // Committed and untouched since, so it has no badge.
    QVERIFY(!layout(model.indexForUrl(fileUrl(repo.filePath(QStringLiteral("app/vederuv-avozir.json"))))).badge);
}

void tst_FileTree::theReindexButtonFollowsTheSelection()
{
    const QModelIndex alpha = row(QStringLiteral("alpha.txt"));
    click(alpha);
    QCOMPARE(controller().selection(), std::optional<QUrl>(file(QStringLiteral("alpha.txt"))));
    // The view's change went to the controller once and did not come back as another.
    QCOMPARE(controller().navHistory(), QList<QUrl>{file(QStringLiteral("alpha.txt"))});
    QTRY_COMPARE(visibleReindexButtons().size(), 1);
    // The one button on show is the widget set on the selected row itself.
    QCOMPARE(m_view->indexWidget(alpha), visibleReindexButtons().first());
    QCOMPARE(visibleReindexButtons().first()->toolTip(), QStringLiteral("Reindex this file in the semantic index"));

    // A folder can be selected but gets no reindex button.
    click(row(QStringLiteral("src")));
    QCOMPARE(controller().selection(), std::optional<QUrl>(file(QStringLiteral("src"))));
    QTRY_VERIFY(visibleReindexButtons().isEmpty());

    // A selection made elsewhere (history, the chat) moves the tree.
    const QModelIndex beta = row(QStringLiteral("beta.txt"));
    controller().setSelection(file(QStringLiteral("beta.txt")));
    // Compared without waiting: the tree has to follow before setSelection() returns. The button
    // may come later, hence the QTRY below.
    QCOMPARE(m_view->currentIndex(), beta);
    QCOMPARE(m_view->selectionModel()->selectedIndexes(), QModelIndexList{beta});
    QTRY_COMPARE(visibleReindexButtons().size(), 1);
    QCOMPARE(m_view->indexWidget(beta), visibleReindexButtons().first());

    // Clearing the controller's selection must also empty the view's, not leave the last row
    // marked.
    controller().setSelection(std::nullopt);
    QVERIFY(m_view->selectionModel()->selectedIndexes().isEmpty());
    QTRY_VERIFY(visibleReindexButtons().isEmpty());
}

void tst_FileTree::reindexAlert_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("confirm");
    QTest::newRow("confirmed") << "alpha.txt" << true;
    QTest::newRow("cancelled") << "alpha.txt" << false;
    // No such file is created, so row() finds nothing and the test takes the branch that sets the
    // request itself.
    QTest::newRow("a name that looks like markup") << "<em>notes.txt" << false;
}

void tst_FileTree::reindexAlert()
{
    QFETCH(QString, name);
    QFETCH(bool, confirm);
    const QUrl url = file(name);
    const QModelIndex index = row(name);
    if (index.isValid()) {
        click(index);
        QTRY_COMPARE(visibleReindexButtons().size(), 1);
        visibleReindexButtons().first()->click();
    } else {
        // Not in the tree: asked for as the button would.
        controller().setPendingReindex(PendingReindex{url});
    }
    // Pressing the button records which file is meant; the reindexing waits for the answer to the
    // alert.
    QCOMPARE(controller().pendingReindex(), std::optional<PendingReindex>(PendingReindex{url}));

    QTRY_VERIFY(alert() && alert()->isVisible());
    QMessageBox *box = alert();
    QCOMPARE(box->text(), QStringLiteral("Reindex ") + name + QLatin1Char('?'));
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->informativeText(), QStringLiteral("This will refresh embeddings for this file in the semantic index."));
    QStringList buttons;
    for (QAbstractButton *button : box->buttons())
        buttons.append(button->text() + QLatin1Char(':') + QString::number(box->buttonRole(button)));
    // Sorted because the order of buttons in a message box depends on the platform's style.
    buttons.sort();
    QCOMPARE(buttons, (QStringList{QStringLiteral("Cancel:%1").arg(QMessageBox::RejectRole),
                          QStringLiteral("Reindex:%1").arg(QMessageBox::DestructiveRole)}));

    // Forgets the requests made while the project was opened, so what is counted from here on
    // follows the answer.
    m_fixture.backend.clearRequests();
    Console::Capture console;
    QAbstractButton *answer = nullptr;
    for (QAbstractButton *button : box->buttons())
        if (button->text() == (confirm ? QStringLiteral("Reindex") : QStringLiteral("Cancel")))
            answer = button;
    QVERIFY(answer);
    answer->click();
    // Either answer clears the request at once; the box itself may take a turn of the event loop
    // to go.
    QCOMPARE(controller().pendingReindex(), std::nullopt);
    QTRY_VERIFY(!alert());
    if (confirm) {
        QTRY_VERIFY_WITH_TIMEOUT(m_fixture.embeddingRequests() > 0, patience);
        // A request alone is not enough: the file must also end up with entries in the vector map.
        QTRY_VERIFY_WITH_TIMEOUT(!controller().vectorMap().keys(url).isEmpty(), patience);
    } else {
        // A reindex let through would have asked for its embeddings by the
        // time one of ours, asked for after it, has: every request is ours.
        controller().setPendingReindex(PendingReindex{file(QStringLiteral("beta.txt"))});
        QTRY_VERIFY(alert() && alert()->isVisible());
        alert()->findChild<QAbstractButton *>(QStringLiteral("reindexConfirmButton"))->click();
        // The word stands in beta.txt and not in alpha.txt, so the body of a request tells which
        // file it was sent for.
        const auto ours = [](const RecordedRequest &request) { return request.body.contains("rockets"); };
        const auto requests = [&] { return m_fixture.backend.requests(QStringLiteral("POST"), embeddingsRoute); };
        // Has to come before the all_of check, which would also hold for an empty list.
        QTRY_VERIFY_WITH_TIMEOUT(std::ranges::any_of(requests(), ours), patience);
        QVERIFY(std::ranges::all_of(requests(), ours));
    }
}

void tst_FileTree::keysWalkTheTreeAndNeverAskToReindex_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::newRow("Down") << QList<int>{Qt::Key_Down};
    QTest::newRow("End") << QList<int>{Qt::Key_End};
    QTest::newRow("Return") << QList<int>{Qt::Key_Return};
    QTest::newRow("Enter") << QList<int>{Qt::Key_Enter};
    QTest::newRow("Space") << QList<int>{Qt::Key_Space};
    QTest::newRow("Down, Return, Up, Return") << QList<int>{Qt::Key_Down, Qt::Key_Return, Qt::Key_Up, Qt::Key_Return};
    // Tab must not carry the focus to the button on the row, where Return could press it.
    QTest::newRow("Tab, Return") << QList<int>{Qt::Key_Tab, Qt::Key_Return};
}

// Keys on the selected file's row move the selection and open the file; the
// reindex button on the row takes none of them.
void tst_FileTree::keysWalkTheTreeAndNeverAskToReindex()
{
    QFETCH(QList<int>, keys);
    // Key events go to the focus widget, which exists only while the window is active.
    m_view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
    QModelIndex current = row(QStringLiteral("alpha.txt"));
    click(current);
    QTRY_COMPARE(visibleReindexButtons().size(), 1);
    // current is the row the test expects, worked out before the key is sent. Down and Up move it
    // by one visible row, End follows indexBelow() to the last one, and the other keys leave it
    // alone. "Down, Return, Up, Return" must therefore end on alpha.txt again.
    for (int key : keys) {
        if (key == Qt::Key_Down)
            current = m_view->indexBelow(current);
        else if (key == Qt::Key_Up)
            current = m_view->indexAbove(current);
        else if (key == Qt::Key_End)
            for (QModelIndex below = current; below.isValid(); below = m_view->indexBelow(below))
                current = below;
        // Sent to whatever holds the focus instead of straight to the view, so a button that had
        // taken the focus would get the key and be noticed.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QVERIFY2(!controller().pendingReindex() && !alert(), qPrintable(QKeySequence(key).toString()));
        QVERIFY(m_view->hasFocus());
        const QUrl url = current.data(FileTreeModel::UrlRole).toUrl();
        QCOMPARE(controller().selection(), std::optional<QUrl>(url));
        // A folder is selected but opens no document, so there is nothing to wait for.
        if (!current.data(FileTreeModel::IsFolderRole).toBool())
            QTRY_COMPARE_WITH_TIMEOUT(controller().codeDocument().fileURL, std::optional<QUrl>(url), patience);
    }
}

void tst_FileTree::detachingATagLeavesTheOtherFile()
{
    tag(QStringLiteral("alpha.txt"), {QStringLiteral("shared"), QStringLiteral("solo")});
    tag(QStringLiteral("beta.txt"), {QStringLiteral("shared")});
    const QModelIndex alpha = row(QStringLiteral("alpha.txt"));
    const FileRowDelegate::RowLayout before = layout(alpha);
    // In sorted order, so the first chip, the one removed next, is "shared".
    QCOMPARE(chipNames(before), (QStringList{"shared", "solo"}));

    // Has to exist before the click to catch an error logged by the detach.
    Console::Capture console;
    click(alpha, before.chips.first().remove.center());
    QCOMPARE(chipNames(layout(alpha)), QStringList{"solo"});
    QCOMPARE(chipNames(layout(row(QStringLiteral("beta.txt")))), QStringList{"shared"});
    // The remove control is not a click on the row.
    QCOMPARE(controller().selection(), std::nullopt);
    QVERIFY(console.lines().filter(QStringLiteral("detach tag error")).isEmpty());

    // Stored: a fresh context of the same store sees it, once the detach's
    // save is in (it waits while a background save holds the store).
    m_fixture.saveNow();
    // Has no objects of its own yet, so it reads the tag's files from the store and not from the
    // main context's memory.
    ModelContext fresh(*m_fixture.container);
    QStringList sharedFiles;
    for (FileTag *stored : fresh.fetch<FileTag>())
        if (stored->name() == QLatin1String("shared"))
            for (ProjectFile *record : stored->files())
                sharedFiles.append(record->urlString());
    // The tag still exists and has lost alpha.txt alone.
    QCOMPARE(sharedFiles, QStringList{urlString(file(QStringLiteral("beta.txt")))});

    // The last tag goes too: an empty row, the record stays.
    click(alpha, layout(alpha).chips.first().remove.center());
    QVERIFY(layout(alpha).chips.isEmpty());
    // Removing its last tag must not delete the file's record.
    QVERIFY(controller().fetchProjectFile(file(QStringLiteral("alpha.txt"))));
}

void tst_FileTree::rowsFollowTheFont_data()
{
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<qreal>("spacing");
    // False means not wider, that is, narrower or the same.
    QTest::addColumn<bool>("wider");
    QTest::newRow("larger") << 1.5 << 0.0 << true;
    QTest::newRow("smaller") << 0.7 << 0.0 << false;
    // The point size stays the same and the letters move apart, so a row that measured again only
    // when its height changed would keep the old widths.
    QTest::newRow("letters spaced, as tall") << 1.0 << 2.0 << true;
}

void tst_FileTree::rowsFollowTheFont()
{
    QFETCH(qreal, scale);
    QFETCH(qreal, spacing);
    QFETCH(bool, wider);
    tag(QStringLiteral("alpha.txt"), {QStringLiteral("a tag with a long name")});
    const QModelIndex alpha = row(QStringLiteral("alpha.txt"));
    // Painted once in the first font, so the row has measured its name and chip before.
    m_view->viewport()->repaint();
    const FileRowDelegate::RowLayout before = layout(alpha);
    QCOMPARE(before.chips.size(), 1);

    // A changed copy of the view's font, set back as a whole. With a scale of 1.5 a 10 point font
    // becomes 15 points.
    QFont font = m_view->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    m_view->setFont(font);
    m_view->viewport()->repaint();
    const FileRowDelegate::RowLayout after = layout(alpha);
    QCOMPARE(after.chips.size(), 1);
    // The name and the chip are compared separately, since either could keep a width measured in
    // the first font.
    QCOMPARE(after.name.width() > before.name.width(), wider);
    QCOMPARE(after.chips.first().rect.width() > before.chips.first().rect.width(), wider);
    // The remove control is where the chip now ends.
    click(alpha, after.chips.first().remove.center());
    // The click took effect, so the place where the view looks for the control has moved along
    // with the layout.
    QVERIFY(layout(alpha).chips.isEmpty());
}

void tst_FileTree::aRebuildKeepsOpenFoldersAndTheSelection()
{
    m_view->expand(row(QStringLiteral("src")));
    click(row(QStringLiteral("src/main.swift")));
    QCOMPARE(controller().selection(), std::optional<QUrl>(file(QStringLiteral("src/main.swift"))));

    m_folder->repo.writeFile(QStringLiteral("src/later.swift"), "let later = 1\n");
    // Returns when the reload is done, so the checks below need no waiting except for the button.
    test::waitFor(controller().reloadTree(m_folder->url()));

    QVERIFY(row(QStringLiteral("src/later.swift")).isValid());
    // The project folder's own row has to stay open too, or all the others would be out of sight.
    QVERIFY(m_view->isExpanded(row(QString())));
    QVERIFY(m_view->isExpanded(row(QStringLiteral("src"))));
    // Was never opened, so a rebuild that simply expands everything fails here.
    QVERIFY(!m_view->isExpanded(row(QStringLiteral("docs"))));
    // Looked up again by URL, because an index taken before the rebuild may no longer be valid.
    const QModelIndex main = row(QStringLiteral("src/main.swift"));
    QCOMPARE(m_view->currentIndex(), main);
    QCOMPARE(m_view->selectionModel()->selectedIndexes(), QModelIndexList{main});
    QCOMPARE(controller().selection(), std::optional<QUrl>(file(QStringLiteral("src/main.swift"))));
    // The button sits on a row, so after the rebuild it has to be there again, once, on the row
    // that is still selected.
    QTRY_COMPARE(visibleReindexButtons().size(), 1);
    QCOMPARE(m_view->indexWidget(main), visibleReindexButtons().first());
}

DOVERAZ_TEST_MAIN(tst_FileTree)
#include "tst_FileTree.moc"
