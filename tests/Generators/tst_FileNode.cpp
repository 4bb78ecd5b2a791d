/*
 * Tests the file tree twice: first as plain data built from a temporary project folder plus a list
 * of queued requests, then as the widget that shows it. The data tests create files on disk, build
 * the tree and compare it flattened to strings, node by node, or through equality and hash. The
 * widget tests call rebuild(), wait for its rebuilt signal, and then find rows by URL and queued
 * flag to click them, open menus or check state. Folder URLs end in a slash throughout, and the
 * comparisons depend on it.
 */
#include "Doveraz/Generators/FileCreationTree.h"
#include "Doveraz/Generators/FileNode.h"
#include "Doveraz/Generators/FileNodeModel.h"
#include "support/Screenshot.h"
#include "support/TestMain.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTreeView>

using namespace doveraz;

namespace {

// Upper limit for one wait on the rebuilt signal; a wait ends as soon as the signal comes, so a
// large value costs time only on failure.
constexpr int rebuildTimeoutMs = 30000;

// A project folder of folders and empty files, given by relative paths; a
// path ending in "/" is a folder.
class Project
{
public:
    // Entries may come in any order and need not list their parents, since mkpath creates missing
    // folders and accepts existing ones.
    explicit Project(const QStringList &entries)
    {
        for (const QString &entry : entries) {
            const QString path = m_dir.path() + QLatin1Char('/') + entry;
            if (entry.endsWith(QLatin1Char('/'))) {
                QDir().mkpath(path);
            } else {
                QDir().mkpath(QFileInfo(path).path());
                QFile file(path);
                // Opening for writing is enough to create the empty file; it is closed when the
                // QFile leaves scope.
                file.open(QIODevice::WriteOnly);
            }
        }
    }

    // With no argument the result still ends in "/", so root() and url("") are the same URL, in
    // the slash-ended form used for folders.
    QString path(const QString &relative = {}) const { return m_dir.path() + QLatin1Char('/') + relative; }
    QUrl root() const { return QUrl::fromLocalFile(path()); }
    QUrl url(const QString &relative) const { return QUrl::fromLocalFile(path(relative)); }

private:
    // Deletes the folder and its contents when the Project goes out of scope, and makes Project
    // non-copyable, so helpers take it by reference.
    QTemporaryDir m_dir;
};

// The id is left as PendingFileRequest sets it; tests that need it read it back from the returned
// request.
PendingFileRequest request(const QString &name, const QUrl &folder)
{
    PendingFileRequest made;
    made.name = name;
    made.folderURL = folder;
    return made;
}

QList<FileNode> build(const Project &project, const QList<PendingFileRequest> &requests = {})
{
    return buildFileTree(project.root(), requests, fileNameCollator());
}

QStringList names(const QList<FileNode> &level)
{
    QStringList result;
    for (const FileNode &node : level)
        result << node.name;
    return result;
}

// Every node below the level, depth first, as "path relative to root" with a
// "+" for queued ones.
void flatten(const QList<FileNode> &level, const QString &prefix, QStringList &out)
{
    for (const FileNode &node : level) {
        out << prefix + node.name + (node.children ? QStringLiteral("/") : QString()) + (node.isPending ? QStringLiteral("+") : QString());
        if (node.children)
            flatten(*node.children, prefix + node.name + QLatin1Char('/'), out);
    }
}

// The "/" follows from having a child list, not from isDirectory, so a link shown as a leaf has
// none. A queued file in Sources comes out as "Sources/Service.js+".
QStringList flattened(const QList<FileNode> &tree)
{
    QStringList out;
    flatten(tree, {}, out);
    return out;
}

// Looks at one level only and gives the first match or null. The pointer leads into the caller's
// list, so that list must outlive it unchanged.
const FileNode *find(const QList<FileNode> &level, const QString &name)
{
    for (const FileNode &node : level) {
        if (node.name == name)
            return &node;
    }
    return nullptr;
}

FileNode leaf(const QString &url, bool pending, const QString &name = QStringLiteral("x"))
{
    FileNode node;
    node.id = QUrl(url);
    node.name = name;
    node.isPending = pending;
    return node;
}

// Sets the child list even when it is empty, which makes an empty folder differ from a leaf with
// the same URL.
FileNode folder(const QString &url, QList<FileNode> children)
{
    FileNode node = leaf(url, false);
    node.isDirectory = true;
    node.children = std::move(children);
    return node;
}

// Searches depth first and returns an invalid index when nothing matches. The queued flag is part
// of the key because a queued file can have the same URL as a file on disk.
QModelIndex indexOf(const QAbstractItemModel *model, const QUrl &id, bool pending, const QModelIndex &parent = {})
{
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (index.data(FileNodeModel::IdRole).toUrl() == id && index.data(FileNodeModel::IsPendingRole).toBool() == pending)
            return index;
        if (const QModelIndex below = indexOf(model, id, pending, index); below.isValid())
            return below;
    }
    return {};
}

} // namespace

class tst_FileNode : public QObject
{
    Q_OBJECT

private slots:
    void leavesOutToolFoldersAndDotNames();
    void foldersFirstThenNumericNames();
    void foldersHaveChildrenFilesNone();
    // Qt Test runs the _data slot first and then the slot of the same name once for each row it
    // added.
    void queuedFilesArePlaced_data();
    void queuedFilesArePlaced();
    void linkLoopIsALeaf();
    void equalityAndHash_data();
    void equalityAndHash();
    void targetFolderFromSelection_data();
    void targetFolderFromSelection();

    void selectingRowsSetsTheTarget();
    void removeFromQueueOnAQueuedRow();
    void rebuildKeepsSelectionAndOpenFolders();
    void laterRebuildWins();
};

void tst_FileNode::leavesOutToolFoldersAndDotNames()
{
    // The same names appear at the top and inside Sources, so the filter is checked at both
    // depths. "Build/" stays while "build/" goes: the match is case-sensitive, and the test needs
    // a file system that keeps the two apart.
    const Project project({".git/", "node_modules/", "build/", "DerivedData/", ".env", ".build/", "Build/",
        "Sources/node_modules/x.js", "Sources/.hidden", "Sources/main.js", "Sources/build/out.o"});
    const QList<FileNode> tree = build(project);
    QCOMPARE(flattened(tree), QStringList({"Build/", "Sources/", "Sources/main.js"}));
}

void tst_FileNode::foldersFirstThenNumericNames()
{
    const Project project({"alpha.txt", "file10.txt", "file2.txt", "zeta/", "Beta.txt", "beta2.txt"});
    // "zeta" leads because it is a folder. Case does not split the names, so alpha comes before
    // Beta, and digits compare as numbers, so file2 comes before file10.
    QCOMPARE(names(build(project)), QStringList({"zeta", "alpha.txt", "Beta.txt", "beta2.txt", "file2.txt", "file10.txt"}));
}

void tst_FileNode::foldersHaveChildrenFilesNone()
{
    const Project project({"Empty/", "notes.txt"});
    const QList<FileNode> tree = build(project);
    const FileNode *empty = find(tree, "Empty");
    const FileNode *notes = find(tree, "notes.txt");
    // QVERIFY leaves the test on failure, so the dereferences below are not reached with a null
    // pointer.
    QVERIFY(empty && notes);
    QVERIFY(empty->isDirectory);
    // An empty folder holds an empty list, whereas a file holds no list at all; both halves of
    // that distinction are checked here.
    QVERIFY(empty->children.has_value());
    QVERIFY(empty->children->isEmpty());
    QCOMPARE(empty->id, project.url("Empty/"));
    QVERIFY(!notes->isDirectory);
    QVERIFY(!notes->children.has_value());
    QCOMPARE(notes->id, project.url("notes.txt"));
    QVERIFY(!notes->isPending);
    QVERIFY(!notes->requestID);

    // A folder that is gone gives an empty tree, not a failure.
    QVERIFY(buildFileTree(project.url("Missing/"), {}, fileNameCollator()).isEmpty());
}

void tst_FileNode::queuedFilesArePlaced_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder"); // relative to the root; "" is the root
    QTest::addColumn<QStringList>("expected");

    const QStringList disk{"Sources/", "Sources/Alpha.js", "Sources/Zed.js", "build/", "README.md"};
    QTest::newRow("among a folder's files by name") << "Service.js" << "Sources/"
        << QStringList({"Sources/", "Sources/Alpha.js", "Sources/Service.js+", "Sources/Zed.js", "README.md"});
    QTest::newRow("folder given without its slash") << "Service.js" << "Sources"
        << QStringList({"Sources/", "Sources/Alpha.js", "Sources/Service.js+", "Sources/Zed.js", "README.md"});
    // "app.js" lands between the folder and README.md, since files follow folders and "a" sorts
    // before "R" whatever the case.
    QTest::newRow("at the top level") << "app.js" << ""
        << QStringList({"Sources/", "Sources/Alpha.js", "Sources/Zed.js", "app.js+", "README.md"});
    QTest::newRow("in a left-out folder: nowhere") << "out.js" << "build/"
        << QStringList({"Sources/", "Sources/Alpha.js", "Sources/Zed.js", "README.md"});
    QTest::newRow("in a folder that is not there: nowhere") << "x.js" << "Missing/"
        << QStringList({"Sources/", "Sources/Alpha.js", "Sources/Zed.js", "README.md"});
    QTest::newRow("a slash in the name shows the last part") << "Models/User.js" << "Sources/"
        << QStringList({"Sources/", "Sources/Alpha.js", "Sources/User.js+", "Sources/Zed.js", "README.md"});
    // A queued file does not replace its namesake on disk; the disk row comes first and the queued
    // one directly after it.
    QTest::newRow("same name as a file on disk: both rows") << "Zed.js" << "Sources/"
        << QStringList({"Sources/", "Sources/Alpha.js", "Sources/Zed.js", "Sources/Zed.js+", "README.md"});
}

void tst_FileNode::queuedFilesArePlaced()
{
    QFETCH(QString, name);
    QFETCH(QString, folder);
    QFETCH(QStringList, expected);
    const Project project({"Sources/", "Sources/Alpha.js", "Sources/Zed.js", "build/", "README.md"});
    const PendingFileRequest queued = request(name, folder.isEmpty() ? project.root() : project.url(folder));
    const QList<FileNode> tree = build(project, {queued});
    QCOMPARE(flattened(tree), expected);

    // The expected rows ending in "+" tell whether the request should show up at all; with none,
    // the comparison above was the whole test.
    QStringList pending;
    for (const QString &row : expected) {
        if (row.endsWith(QLatin1Char('+')))
            pending << row;
    }
    if (pending.isEmpty())
        return;
    // The queued node stands for its request and lives at folder + name.
    const QList<FileNode> *level = &tree;
    // Each row that gets this far with a folder names Sources, with or without its slash. The
    // comparison above has already proved that Sources is in the tree, so find() cannot give null
    // here.
    if (!folder.isEmpty())
        level = &*find(tree, "Sources")->children;
    const FileNode *node = nullptr;
    // Picks the node by its flag rather than its name, because "Zed.js" would match two nodes and
    // "Models/User.js" is displayed as "User.js".
    for (const FileNode &candidate : *level) {
        if (candidate.isPending)
            node = &candidate;
    }
    QVERIFY(node);
    QCOMPARE(node->requestID, std::optional<QUuid>(queued.id));
    QVERIFY(!node->isDirectory);
    QVERIFY(!node->children);
    // cleanPath drops the trailing slash, so "Sources/" and "Sources" lead to the same path. The
    // id keeps the full requested name: "Models/User.js" gives .../Sources/Models/User.js although
    // the row shows only "User.js".
    QCOMPARE(node->id.toLocalFile(), QDir::cleanPath(queued.folderURL.toLocalFile()) + QLatin1Char('/') + name);
}

void tst_FileNode::linkLoopIsALeaf()
{
    const Project project({"Sources/main.js"});
    // The target is relative to the link's own folder, so "loop" leads back to the project root.
    // Following it would meet Sources/loop again without end.
    QVERIFY(QFile::link(QStringLiteral(".."), project.path("Sources/loop")));
    QVERIFY(QFile::link(project.path("Sources"), project.path("again")));
    const QList<FileNode> tree = build(project);
    // Neither link has a "/" and "again" sorts after the folder, so links to folders are treated
    // as files, even where no loop exists.
    QCOMPARE(flattened(tree), QStringList({"Sources/", "Sources/loop", "Sources/main.js", "again"}));
    QVERIFY(!find(*find(tree, "Sources")->children, "loop")->isDirectory);
}

void tst_FileNode::equalityAndHash_data()
{
    QTest::addColumn<FileNode>("a");
    QTest::addColumn<FileNode>("b");
    QTest::addColumn<bool>("equal");

    const QString file = QStringLiteral("file:///p/a.txt");
    FileNode named = leaf(file, false, "a.txt");
    // Differs from the first node in name, kind and request id, and must still compare equal to
    // it.
    FileNode renamed = leaf(file, false, "other name");
    renamed.isDirectory = true;
    renamed.requestID = QUuid::createUuid();
    QTest::newRow("name, kind and request take no part") << named << renamed << true;
    QTest::newRow("pending flag differs") << leaf(file, false) << leaf(file, true) << false;
    QTest::newRow("id differs") << leaf(file, false) << leaf("file:///p/b.txt", false) << false;
    // The two nodes share id and flag, so the unequal result comes from an empty child list
    // against a missing one.
    QTest::newRow("empty children against none") << folder("file:///p/F/", {}) << leaf("file:///p/F/", false) << false;
    QTest::newRow("same children") << folder("file:///p/F/", {leaf("file:///p/F/a", false)})
                                   << folder("file:///p/F/", {leaf("file:///p/F/a", false, "renamed")}) << true;
    QTest::newRow("children in another order")
        << folder("file:///p/F/", {leaf("file:///p/F/a", false), leaf("file:///p/F/b", false)})
        << folder("file:///p/F/", {leaf("file:///p/F/b", false), leaf("file:///p/F/a", false)}) << false;
    // Id, flag and child count agree at the top two levels, so this row fails unless equality goes
    // all the way down.
    QTest::newRow("a grandchild differs")
        << folder("file:///p/F/", {folder("file:///p/F/G/", {leaf("file:///p/F/G/a", false)})})
        << folder("file:///p/F/", {folder("file:///p/F/G/", {leaf("file:///p/F/G/a", true)})}) << false;
}

void tst_FileNode::equalityAndHash()
{
    QFETCH(FileNode, a);
    QFETCH(FileNode, b);
    QFETCH(bool, equal);
    QCOMPARE(a == b, equal);
    QCOMPARE(b == a, equal);
    // Equal nodes must hash alike under the same seed. The reverse is not checked because it does
    // not hold: the rows with reordered children and with a differing grandchild hash the same yet
    // are unequal, as the hash sees just the child count.
    if (equal)
        QCOMPARE(qHash(a, 7), qHash(b, 7));

    // The hash is made of id, pending flag and child count, in this order.
    const qsizetype count = a.children ? a.children->size() : 0;
    // A missing child list counts as 0, like an empty one. qHashMulti depends on the order of its
    // arguments, so reordering them in the node's hash breaks this line.
    QCOMPARE(qHash(a, 7), qHashMulti(size_t(7), a.id, a.isPending, count));
}

void tst_FileNode::targetFolderFromSelection_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("target");
    QTest::newRow("a folder") << "Sources/" << "Sources/";
    QTest::newRow("a file") << "Sources/main.js" << "Sources/";
    // Service.js is never created on disk, so a path that does not exist must resolve to its
    // parent folder.
    QTest::newRow("a queued file") << "Sources/Service.js" << "Sources/";
    QTest::newRow("a file at the top") << "README.md" << "";
    QTest::newRow("a nested folder") << "Sources/Models/" << "Sources/Models/";
    // A leaf of the tree like any link: where it leads is no folder to write to.
    QTest::newRow("a link to ..") << "Sources/up" << "Sources/";
    QTest::newRow("a link to a folder") << "Sources/models" << "Sources/";
}

void tst_FileNode::targetFolderFromSelection()
{
    QFETCH(QString, selected);
    QFETCH(QString, target);
    const Project project({"Sources/main.js", "Sources/Models/", "README.md"});
    // Both link targets are relative to Sources: "up" leads to the project root and "models" to
    // Sources/Models. The names "models" and "Models" differ only in case, so the file system must
    // tell them apart.
    QVERIFY(QFile::link(QStringLiteral(".."), project.path(QStringLiteral("Sources/up"))));
    QVERIFY(QFile::link(QStringLiteral("Models"), project.path(QStringLiteral("Sources/models"))));
    // The slash counts in this comparison: the result must end in "/", also for the root, where
    // the target column is empty.
    QCOMPARE(targetFolderForSelection(project.url(selected)), project.url(target));
}

void tst_FileNode::selectingRowsSetsTheTarget()
{
    const Project project({"Sources/main.js", "Docs/", "README.md"});
    FileCreationTree tree(project.root(), project.root());
    tree.resize(260, 400);
    tree.show();
    // The spies are attached before rebuild() so that no signal is missed. The wait below runs the
    // event loop until the result arrives, and filling the tree must not announce a target by
    // itself.
    QSignalSpy rebuilt(&tree, &FileCreationTree::rebuilt);
    QSignalSpy targets(&tree, &FileCreationTree::targetFolderChanged);
    tree.rebuild({request("Service.js", project.url("Sources/"))});
    QVERIFY(rebuilt.wait(rebuildTimeoutMs));
    QVERIFY(targets.isEmpty());

    QTreeView *view = tree.findChild<QTreeView *>("fileCreationTreeView");
    QVERIFY(view);
    const QAbstractItemModel *model = view->model();
    // Rows under a closed folder have an empty visualRect, so the clicks on main.js and Service.js
    // would miss without this.
    view->expand(indexOf(model, project.url("Sources/"), false));

    struct Click
    {
        QUrl row;
        bool pending;
        QUrl target;
    };
    // The last two clicks both give Sources, and each must still emit once: the signal follows the
    // change of selection, not a change of the target's value.
    const QList<Click> clicks{
        {project.url("Docs/"), false, project.url("Docs/")},
        {project.url("Sources/main.js"), false, project.url("Sources/")},
        {project.url("README.md"), false, project.root()},
        {project.url("Sources/Service.js"), true, project.url("Sources/")},
        {project.url("Sources/"), false, project.url("Sources/")},
    };
    for (const Click &click : clicks) {
        const QModelIndex index = indexOf(model, click.row, click.pending);
        QVERIFY2(index.isValid(), qPrintable(click.row.toString()));
        // Cleared before each click so that the count of 1 belongs to that click alone.
        targets.clear();
        // visualRect is in viewport coordinates, so the click goes to the viewport and not to the
        // view.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        QCOMPARE(targets.size(), 1);
        QCOMPARE(targets.first().first().toUrl(), click.target);
        QCOMPARE(tree.selection(), QSet<QUrl>({click.row}));
    }
    const QModelIndex queued = indexOf(model, project.url("Sources/Service.js"), true);
    // Queued rows carry their own text colour; rows on disk return no value for the role, which
    // leaves the colour to the view.
    QCOMPARE(queued.data(Qt::ForegroundRole).value<QColor>(), QColor(52, 199, 89));
    QVERIFY(!indexOf(model, project.url("README.md"), false).data(Qt::ForegroundRole).isValid());
    test::maybeSaveScreenshot(&tree, "file-creation-tree.png");

    // Clearing the selection keeps the last target.
    targets.clear();
    view->clearSelection();
    QVERIFY(targets.isEmpty());
}

void tst_FileNode::removeFromQueueOnAQueuedRow()
{
    const Project project({"Sources/main.js"});
    FileCreationTree tree(project.root(), project.url("Sources/"));
    tree.resize(260, 400);
    tree.show();
    QSignalSpy rebuilt(&tree, &FileCreationTree::rebuilt);
    QSignalSpy removed(&tree, &FileCreationTree::removeRequested);
    const PendingFileRequest first = request("Service.js", project.url("Sources/"));
    const PendingFileRequest second = request("Other.js", project.url("Sources/"));
    tree.rebuild({first, second});
    QVERIFY(rebuilt.wait(rebuildTimeoutMs));
    QTreeView *view = tree.treeView();

    // Sends the event straight to the viewport at the row's centre and then looks the menu up by
    // object name, giving null if none was made. sendEvent returns once the event is handled, so
    // this relies on the menu being opened without blocking.
    auto menuAt = [&](const QModelIndex &index) -> QMenu * {
        const QPoint at = view->visualRect(index).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view->viewport(), &event);
        return tree.findChild<QMenu *>("fileCreationTreeMenu");
    };

    const QModelIndex disk = indexOf(view->model(), project.url("Sources/main.js"), false);
    // Opens Sources so that its rows have a place on screen for menuAt() to aim at.
    view->expand(disk.parent());
    QVERIFY(!menuAt(disk));

    QMenu *menu = menuAt(indexOf(view->model(), project.url("Sources/Service.js"), true));
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions().first()->text(), QStringLiteral("Remove from Queue"));
    // Triggering the action stands in for a click on it; the signal must carry the id of the
    // request, not its name or URL.
    menu->actions().first()->trigger();
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed.first().first().toUuid(), first.id);
    menu->close();

    // The queue belongs to the caller: the row goes away when rebuild() is given the list without
    // that request. The wait needs a further signal, so the earlier one does not satisfy it.
    tree.rebuild({second});
    QVERIFY(rebuilt.wait(rebuildTimeoutMs));
    QVERIFY(!indexOf(view->model(), project.url("Sources/Service.js"), true).isValid());
    QVERIFY(indexOf(view->model(), project.url("Sources/Other.js"), true).isValid());
}

void tst_FileNode::rebuildKeepsSelectionAndOpenFolders()
{
    const Project project({"A/B/deep.txt", "A/a.txt", "C/c.txt"});
    FileCreationTree tree(project.root(), project.url("A/B/"));
    tree.show();
    QSignalSpy rebuilt(&tree, &FileCreationTree::rebuilt);
    tree.rebuild({});
    QVERIFY(rebuilt.wait(rebuildTimeoutMs));
    QTreeView *view = tree.treeView();
    const QAbstractItemModel *model = view->model();

    // The initial folder is selected and the folders above it are open.
    QCOMPARE(tree.selection(), QSet<QUrl>({project.url("A/B/")}));
    QVERIFY(view->isExpanded(indexOf(model, project.url("A/"), false)));
    QVERIFY(view->selectionModel()->isSelected(indexOf(model, project.url("A/B/"), false)));

    // Puts the tree in a state that differs from its initial one, with C open, A closed and c.txt
    // selected, so that a rebuild falling back to the initial folder A/B would be noticed.
    view->expand(indexOf(model, project.url("C/"), false));
    view->collapse(indexOf(model, project.url("A/"), false));
    const QModelIndex c = indexOf(model, project.url("C/c.txt"), false);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(c).center());

    // A new file on disk and a queued one make the rebuild add rows, so it has to restore state
    // onto a changed tree.
    QFile(project.path("C/new.txt")).open(QIODevice::WriteOnly);
    // Created after the click, so it records the rebuild alone: restoring the selection must not
    // report a target again.
    QSignalSpy targets(&tree, &FileCreationTree::targetFolderChanged);
    tree.rebuild({request("q.txt", project.url("C/"))});
    QVERIFY(rebuilt.wait(rebuildTimeoutMs));
    QVERIFY(targets.isEmpty());
    // Indexes are looked up anew by URL because those taken before the rebuild may no longer refer
    // to these rows.
    QVERIFY(view->isExpanded(indexOf(model, project.url("C/"), false)));
    QVERIFY(!view->isExpanded(indexOf(model, project.url("A/"), false)));
    QVERIFY(view->selectionModel()->isSelected(indexOf(model, project.url("C/c.txt"), false)));
    QCOMPARE(view->selectionModel()->selectedRows().size(), 1);
    QVERIFY(indexOf(model, project.url("C/new.txt"), false).isValid());
    QVERIFY(indexOf(model, project.url("C/q.txt"), true).isValid());
}

void tst_FileNode::laterRebuildWins()
{
    const Project project({"Sources/"});
    FileCreationTree tree(project.root(), project.root());
    QSignalSpy rebuilt(&tree, &FileCreationTree::rebuilt);
    tree.rebuild({request("first.js", project.root())});
    // Called before the event loop has run, so the first rebuild has had no chance to deliver its
    // result.
    tree.rebuild({request("second.js", project.root())});
    QVERIFY(rebuilt.wait(rebuildTimeoutMs));
    // Lets work left in the global pool finish, then handles pending events, so a late result of
    // the first rebuild would be counted below instead of slipping past the test.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCOMPARE(rebuilt.size(), 1);
    // "first.js" must be absent: the lists of two rebuilds are not merged, and the last one given
    // is what the tree shows.
    QCOMPARE(names(tree.fileTree()), QStringList({"Sources", "second.js"}));
}

// The class with Q_OBJECT is defined in a .cpp, so the moc output has to be included after it for
// the slots to be found and linked.
DOVERAZ_TEST_MAIN(tst_FileNode)
#include "tst_FileNode.moc"
