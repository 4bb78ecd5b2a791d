#include "Doveraz/Chat/Engine/EditSnapshot.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/FileWriteGuard.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace doveraz;
using namespace doveraz::test;

namespace {

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class tst_EditSnapshot : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { FileWriteGuard::setBeforeCheckForTesting({}); }
    void restoreKeepsAChangeMadeAsItWrites_data();
    void restoreKeepsAChangeMadeAsItWrites();
};

void tst_EditSnapshot::restoreKeepsAChangeMadeAsItWrites_data()
{
    QTest::addColumn<bool>("existed"); // else a new file the restore would remove
    QTest::newRow("an edited file put back") << true;
    QTest::newRow("a new file taken away") << false;
}

// Someone writes the file at the moment the restore replaces it (after the
// restore looked at it): the restore checks the file as it replaces it, so
// that change stays.
void tst_EditSnapshot::restoreKeepsAChangeMadeAsItWrites()
{
    QFETCH(bool, existed);
    QTemporaryDir root;
    const QString path = QDir::cleanPath(root.filePath(QStringLiteral("App.swift")));
    if (existed)
        writeAll(path, "let app = 1\n");
    EditSnapshot snapshot(root.path());
    snapshot.write(QUrl::fromLocalFile(path), "let app = 2\n");

    bool changed = false;
    FileWriteGuard::setBeforeCheckForTesting([path, &changed](const QString &checked) {
        if (checked == path && !changed) {
            changed = true;
            QFile file(checked);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write("// mine, as the restore came\n");
        }
    });
    Console::Capture console;
    const EditSnapshot::RestoreResult result = snapshot.restore(EditSnapshot::Restore::original);

    QVERIFY(changed);
    QCOMPARE(readFileBytes(path), QByteArray("// mine, as the restore came\n"));
    QVERIFY(result.restored.isEmpty());
    QVERIFY(result.problems.isEmpty());
    QVERIFY(console.contains(QStringLiteral("\u26A0\uFE0F Left as it is, changed since the edit wrote it: ") + path));
    // From now on the change is what the file goes back to.
    FileWriteGuard::setBeforeCheckForTesting({});
    QVERIFY(snapshot.restore(EditSnapshot::Restore::original).restored.isEmpty());
    QCOMPARE(readFileBytes(path), QByteArray("// mine, as the restore came\n"));
}

DOVERAZ_TEST_MAIN(tst_EditSnapshot)
#include "tst_EditSnapshot.moc"
