/*
 * Builds small folders on disk, lets FileItem read them and compares the resulting tree with the
 * expected one. Each test starts in an empty temporary folder made by init(), fills it through
 * write() and link(), and constructs a FileItem from the folder's URL. Most comparisons go through
 * render(), which flattens a tree into indented lines, so order, depth and kind of node are
 * checked together. The remaining tests look at node URLs, paths and names, or sort a plain list
 * of URLs without touching the disk.
 */
#include "Doveraz/Model/FileItem.h"
#include "Platform/Foundation/Text.h"
#include "support/TestMain.h"

#include <QTemporaryDir>

#include <unistd.h>

using namespace doveraz;

class tst_FileItem : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void fixtureTree();
    void leavesAndEmptyFolders();
    void sortChildren_data();
    void sortChildren();
    void rebuildShowsANewFile();
    void unreadableFolderIsEmpty();
    void rootMayBeALink();
    void urlsAreThoseOfTheirPaths_data();
    void urlsAreThoseOfTheirPaths();
    void listingOrder_data();
    void listingOrder();
    void nodesKnowTheirPathsAndNames_data();
    void nodesKnowTheirPathsAndNames();

private:
    // Creates the folders above the file as needed, so a test can name a nested path straight
    // away.
    void write(const QString &relative, const QByteArray &content = "x");
    void link(const QString &target, const QString &relative);
    // Plain joining, so a trailing "/" in the argument survives. With no argument url() therefore
    // ends in "/", the form a folder's URL has in the tree.
    QString path(const QString &relative) const { return m_dir->path() + QLatin1Char('/') + relative; }
    QUrl url(const QString &relative = {}) const { return QUrl::fromLocalFile(path(relative)); }

    // Replaced before each test; letting go of the old one deletes its folder from the disk.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// One line per node: indentation for depth, "/" after a folder. Also checks
// that folder URLs end with "/" and file URLs never do.
static void render(const FileItem &item, int depth, QStringList &lines)
{
    // The optional is dereferenced unchecked, so the item must be a folder.
    for (const FileItem &child : *item.children) {
        // The slash has to go first: QFileInfo gives an empty file name for "/tmp/x/src/", but
        // "src" for "/tmp/x/src".
        const QString name = QFileInfo(child.url().path().chopped(child.isFolder() ? 1 : 0)).fileName();
        const bool slashed = child.url().path().endsWith(QLatin1Char('/'));
        // A wrong slash is written into the line itself, so it fails whatever comparison the
        // caller makes, with the node's name in the message.
        lines << QString(depth * 2, u' ') + name + (child.isFolder() ? QStringLiteral("/") : QString())
                     + (slashed != child.isFolder() ? QStringLiteral(" (bad url)") : QString());
        if (child.isFolder())
            render(child, depth + 1, lines);
    }
}

static QStringList render(const FileItem &root)
{
    QStringList lines;
    // A root that is no folder gives no lines, the same as an empty folder. Tests that must tell
    // the two apart look at children directly.
    if (root.isFolder())
        render(root, 0, lines);
    return lines;
}

void tst_FileItem::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_FileItem::write(const QString &relative, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path(relative)).absolutePath());
    QFile file(path(relative));
    // A failed QVERIFY returns from this helper and marks the test failed, but the calling test
    // runs on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

void tst_FileItem::link(const QString &target, const QString &relative)
{
    // The target is stored as given, and the system reads it relative to the folder the link lies
    // in; just the link's own place goes through path(). symlink() does not ask whether the target
    // exists, which is what allows the broken link in fixtureTree().
    QVERIFY(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path(relative)).constData()) == 0);
}

void tst_FileItem::fixtureTree()
{
    // Names with a leading dot, here and in src/.hidden, must be missing from the tree, as files
    // and as whole folders.
    write(QStringLiteral(".git/HEAD"));
    write(QStringLiteral(".build/debug/app"));
    write(QStringLiteral(".DS_Store"));
    write(QStringLiteral("b.txt"));
    write(QStringLiteral("A.md"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("c"))));
    write(QStringLiteral("Zeta.txt"));
    write(QStringLiteral("alpha.txt"));
    write(QStringLiteral("src/Main.swift"));
    write(QStringLiteral("src/helper.swift"));
    write(QStringLiteral("src/.hidden/secret.swift"));
    // Links are leaves: a loop back to the root, one to the folder itself,
    // one to a file and one to nothing.
    link(QStringLiteral(".."), QStringLiteral("src/loop"));
    link(QStringLiteral("."), QStringLiteral("src/self"));
    link(QStringLiteral("Main.swift"), QStringLiteral("src/file-link"));
    // Still listed below, although it leads nowhere.
    link(QStringLiteral("nowhere"), QStringLiteral("src/broken"));

    const FileItem root(url());
    QCOMPARE(root.url(), url());
    QCOMPARE(render(root), (QStringList{
                               "A.md",
                               "alpha.txt",
                               "b.txt",
                               "c/",
                               "src/",
                               "  broken",
                               "  file-link",
                               "  helper.swift",
                               "  loop",
                               "  Main.swift",
                               "  self",
                               "Zeta.txt",
                           }));
    // Index 3 is "c/" and index 4 is "src/" in the order just compared.
    QCOMPARE(root.children->at(3).children->size(), 0); // empty folder, not a file
    // The id of a folder is its URL with the closing slash.
    QCOMPARE(root.children->at(4).id(), QUrl::fromLocalFile(path(QStringLiteral("src/"))));
}

void tst_FileItem::leavesAndEmptyFolders()
{
    write(QStringLiteral("plain.txt"));
    QVERIFY(QDir().mkpath(path(QStringLiteral("empty"))));
    // No children at all marks a leaf. That covers a file, a path that does not exist and a URL
    // that is not local, while an empty folder has a list with nothing in it.
    QVERIFY(!FileItem(url(QStringLiteral("plain.txt"))).children.has_value());
    QVERIFY(!FileItem(url(QStringLiteral("missing"))).children.has_value());
    QVERIFY(!FileItem(QUrl(QStringLiteral("https://example.invalid/"))).children.has_value());
    // The URL has no trailing slash here, so being a folder must come from the disk and not from
    // the spelling.
    const FileItem empty(url(QStringLiteral("empty")));
    QVERIFY(empty.children.has_value() && empty.children->isEmpty());
}

void tst_FileItem::sortChildren_data()
{
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QStringList>("sorted");
    QTest::newRow("case ignored") << QStringList{"file:///p/b.txt", "file:///p/A.md", "file:///p/c"}
                                  << QStringList{"file:///p/A.md", "file:///p/b.txt", "file:///p/c"};
    QTest::newRow("Zeta after alpha") << QStringList{"file:///p/Zeta", "file:///p/alpha"}
                                      << QStringList{"file:///p/alpha", "file:///p/Zeta"};
    // "b" and "B" are equal once lower-cased, so they stay in the order they came in: b, then B.
    QTest::newRow("equal names keep order") << QStringList{"file:///p/b", "file:///p/a", "file:///p/B"}
                                            << QStringList{"file:///p/a", "file:///p/b", "file:///p/B"};
    // The other order in, the other order out. Together with the row above this rules out a hidden
    // tie-break by case.
    QTest::newRow("equal names keep order, reversed") << QStringList{"file:///p/B", "file:///p/b"}
                                                      << QStringList{"file:///p/B", "file:///p/b"};
    // Folders are not grouped before files: a/, m, zz/ is simply the order of the names.
    QTest::newRow("folders mixed in by name") << QStringList{"file:///p/zz/", "file:///p/m", "file:///p/a/"}
                                              << QStringList{"file:///p/a/", "file:///p/m", "file:///p/zz/"};
    QTest::newRow("non-ASCII lower-cased") << QStringList{QStringLiteral("file:///p/\u00c9t\u00e9"), "file:///p/z", QStringLiteral("file:///p/\u00e9a")}
                                           << QStringList{"file:///p/z", QStringLiteral("file:///p/\u00e9a"), QStringLiteral("file:///p/\u00c9t\u00e9")};
}

void tst_FileItem::sortChildren()
{
    QFETCH(QStringList, urls);
    QFETCH(QStringList, sorted);
    QList<QUrl> list;
    for (const QString &text : urls)
        list << QUrl(text);
    // Sorts the list in place.
    FileItem::sortChildren(list);
    QStringList texts;
    for (const QUrl &u : list)
        texts << u.toString();
    QCOMPARE(texts, sorted);
}

void tst_FileItem::rebuildShowsANewFile()
{
    write(QStringLiteral("a.txt"));
    write(QStringLiteral("c.txt"));
    // Each FileItem made from the URL reads the folder anew, so the second one sees B.txt and puts
    // it between a and c.
    QCOMPARE(render(FileItem(url())), (QStringList{"a.txt", "c.txt"}));
    write(QStringLiteral("B.txt"));
    QCOMPARE(render(FileItem(url())), (QStringList{"a.txt", "B.txt", "c.txt"}));
}

void tst_FileItem::unreadableFolderIsEmpty()
{
    // Permissions do not stop root from listing a folder, so the test could not set up its case.
    if (::geteuid() == 0)
        QSKIP("root reads every folder");
    write(QStringLiteral("locked/inside.txt"));
    write(QStringLiteral("open.txt"));
    // Write permission alone allows neither listing the folder nor entering it.
    QFile::setPermissions(path(QStringLiteral("locked")), QFileDevice::WriteOwner);
    // Gives the permissions back even when the comparison below fails and returns early. Without
    // them the temporary folder could not be emptied and deleted.
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(path(QStringLiteral("locked")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });
    // The locked folder is shown as a folder with nothing in it, and its neighbour is listed as
    // usual.
    QCOMPARE(render(FileItem(url())), (QStringList{"locked/", "open.txt"}));
}

void tst_FileItem::rootMayBeALink()
{
    write(QStringLiteral("real/a.txt"));
    // A link given as the root is followed, while links met below a root are leaves, as
    // fixtureTree() shows.
    link(QStringLiteral("real"), QStringLiteral("chosen"));
    QCOMPARE(render(FileItem(url(QStringLiteral("chosen")))), QStringList{"a.txt"});
}

DOVERAZ_TEST_MAIN(tst_FileItem)

void tst_FileItem::urlsAreThoseOfTheirPaths_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QStringLiteral("main.swift");
    // The name really contains "%25". Read as URL text it would turn into a bare "%" and name
    // another file.
    QTest::newRow("percent") << QStringLiteral("100%25 done%.txt");
    QTest::newRow("space") << QStringLiteral("read me.md");
    // Unescaped, "#" would start the fragment and "?" the query, and the path would end at "a".
    QTest::newRow("hash and question mark") << QStringLiteral("a#b?c.txt");
    QTest::newRow("non-ASCII") << QStringLiteral("Übersicht 😀.md");
    QTest::newRow("brackets and colon") << QStringLiteral("[x]:y.txt");
}

// Every node's URL is the one the rest of the application makes of its path,
// so a node and a file opened elsewhere are one row and one document.
void tst_FileItem::urlsAreThoseOfTheirPaths()
{
    QFETCH(QString, name);
    write(QStringLiteral("sub folder/") + name);
    // The same name is used for a folder too, so its escaping is also checked in the middle of a
    // path.
    write(name + QStringLiteral(".d/inner.txt"));
    const FileItem root(url());
    QCOMPARE(root.children->size(), 2);
    // Looks the node up by URL, since which of the two entries comes first depends on the name
    // under test. The argument needs the trailing "/" that folder URLs have.
    const auto child = [&](const QString &folderName) {
        const auto found = std::find_if(root.children->begin(), root.children->end(), [&](const FileItem &item) {
            return item.url() == QUrl::fromLocalFile(path(folderName));
        });
        // Returns a copy, or a default item if nothing matches. Callers check isFolder() before
        // they dereference children.
        return found == root.children->end() ? FileItem() : *found;
    };
    const FileItem subFolder = child(QStringLiteral("sub folder/"));
    QVERIFY(subFolder.isFolder());
    // Refers into subFolder's own children, so subFolder has to stay in scope.
    const FileItem &file = subFolder.children->at(0);
    QCOMPARE(file.url(), QUrl::fromLocalFile(path(QStringLiteral("sub folder/") + name)));
    // The text is compared as well, so two spellings of one URL would not pass.
    QCOMPARE(file.url().toString(), QUrl::fromLocalFile(path(QStringLiteral("sub folder/") + name)).toString());
    const FileItem folder = child(name + QStringLiteral(".d/"));
    QVERIFY(folder.isFolder());
    QCOMPARE(folder.url(), QUrl::fromLocalFile(path(name + QStringLiteral(".d/"))));
    QCOMPARE(folder.children->at(0).url(), QUrl::fromLocalFile(path(name + QStringLiteral(".d/inner.txt"))));
}

// The order of entries read off the disk, names compared past their first
// letters, lower-cased however their length changes.
void tst_FileItem::listingOrder_data()
{
    QTest::addColumn<QStringList>("written"); // a trailing "/" makes a folder
    QTest::addColumn<QStringList>("shown");
    // The first eight letters are the same once lower-cased, so the ninth alone decides: a, B, c,
    // d, E.
    QTest::newRow("differing past the eighth letter")
        << QStringList{"abcdefghE", "ABCDEFGHd", "abcdefghc", "abcdefghB", "abcdefgha"}
        << QStringList{"abcdefgha", "abcdefghB", "abcdefghc", "ABCDEFGHd", "abcdefghE"};
    // A name that is the beginning of another comes first. After "abcdefgh" the digit 1 (U+0031)
    // comes before i (U+0069).
    QTest::newRow("a name before its longer forms")
        << QStringList{"abcdefgh1", "abcdefgh", "abc", "ab", "abcd", "abcdefghi"}
        << QStringList{"ab", "abc", "abcd", "abcdefgh", "abcdefgh1", "abcdefghi"};
    QTest::newRow("non-ASCII lower-cased") << QStringList{QStringLiteral("\u00c9t\u00e9"), "z", QStringLiteral("\u00e9a")}
                                           << QStringList{"z", QStringLiteral("\u00e9a"), QStringLiteral("\u00c9t\u00e9")};
    // Capital dotted I lower-cases to two units, i and a combining dot.
    QTest::newRow("lower-casing that lengthens") << QStringList{QStringLiteral("\u0130"), "ij", "i", "I2"}
                                                 << QStringList{"i", "I2", "ij", QStringLiteral("\u0130")};
    // The slash is a mark for the test and for render(), not a part of the name that is compared:
    // a, ab, b, c.
    QTest::newRow("folders mixed in by name") << QStringList{"C", "b/", "a", "Ab/"} << QStringList{"a", "Ab/", "b/", "C"};
}

void tst_FileItem::listingOrder()
{
    QFETCH(QStringList, written);
    QFETCH(QStringList, shown);
    for (const QString &name : written) {
        if (name.endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(path(name)));
        else
            write(name);
    }
    // render() puts the "/" back after folders, so the expected lists use the same notation as the
    // written ones.
    QCOMPARE(render(FileItem(url())), shown);
}

void tst_FileItem::nodesKnowTheirPathsAndNames_data()
{
    QTest::addColumn<QString>("rootSpelling"); // put before the folder's path
    // The spelling goes in front of an absolute path: "/" and "/tmp/x" make "//tmp/x".
    QTest::newRow("plain") << QString();
    // "//tmp/..." is the same folder, but its URL names "tmp" as the host.
    QTest::newRow("leading double slash") << QStringLiteral("/");
}

// A node's path, local path and name are those of its URL, for every kind
// of name and for a root whose path reads as a host in a URL.
void tst_FileItem::nodesKnowTheirPathsAndNames()
{
    QFETCH(QString, rootSpelling);
    write(QStringLiteral("read me.md"));
    write(QStringLiteral("100% #1/x?.txt"));
    write(QStringLiteral("\u00dcbersicht \U0001f600.md"));
    write(QStringLiteral(".hidden/inside.txt"));
    // A link to a folder is a leaf, so it is expected below without a slash and without the
    // contents of its target.
    link(QStringLiteral("100% #1"), QStringLiteral("folder link"));
    const QString rootPath = rootSpelling + m_dir->path() + QLatin1Char('/');
    const FileItem root(QUrl::fromLocalFile(rootPath));
    // The doubled slash must survive the way through the URL and back.
    QCOMPARE(root.localPath(), rootPath);
    QCOMPARE(root.name(), QFileInfo(m_dir->path()).fileName());

    QStringList seen;
    // A std::function because the lambda calls itself. A failed QCOMPARE inside it leaves that
    // call alone, not the test.
    std::function<void(const FileItem &)> walk = [&](const FileItem &node) {
        for (const FileItem &child : *node.children) {
            const QString relative = child.localPath().mid(rootPath.size());
            seen << relative;
            // The expected values are worked out from the path and Qt's own conversion,
            // independently of how the node stores them.
            const QUrl expected = QUrl::fromLocalFile(rootPath + relative);
            QCOMPARE(child.url(), expected);
            QCOMPARE(child.path(), expected.path());
            QCOMPARE(child.localPath(), expected.toLocalFile());
            QCOMPARE(child.name(), lastPathComponent(expected.path()));
            if (child.isFolder())
                walk(child);
        }
    };
    walk(root);
    // Folders come before their contents, as walk() records a node before it goes down. The list
    // also proves that the checks above ran on all five nodes and that .hidden was left out.
    QCOMPARE(seen, (QStringList{"100% #1/", "100% #1/x?.txt", "folder link", "read me.md",
                       QStringLiteral("\u00dcbersicht \U0001f600.md")}));
}

#include "tst_FileItem.moc"
