#include "support/TestMain.h"

#include "Doveraz/Chat/Views/ChatTextEditPane.h"
#include "Doveraz/Editor/CodeTextView.h"
#include "Doveraz/Editor/SourceCodeEditorView.h"
#include "Doveraz/Workspace/WorkspaceDocumentSession.h"

#include <QClipboard>
#include <QFile>
#include <QInputMethodEvent>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace doveraz;

namespace {

constexpr int patience = 20000; // ms under parallel load

// A file in a folder of its own, opened by a document session, and the chat
// window's editor pane bound to that session as the chat window binds it.
struct BoundPane
{
    QTemporaryDir folder;
    QUrl file;
    std::unique_ptr<WorkspaceDocumentSession> session;
    std::unique_ptr<ChatTextEditPane> pane;

    BoundPane(const QByteArray &bytes, std::chrono::milliseconds autosave)
        : file(QUrl::fromLocalFile(folder.filePath(QStringLiteral("Notes.swift"))))
        , session(std::make_unique<WorkspaceDocumentSession>(autosave))
    {
        QFile out(file.toLocalFile());
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            qFatal("cannot write the test file");
    }

    // Loads the file, then shows the pane on it; false when the load did not end.
    bool open()
    {
        session->setSelection(file);
        QDeadlineTimer deadline(patience);
        while (session->codeDocument().fileURL != file && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (session->codeDocument().fileURL != file)
            return false;
        ChatTextEditPane::Inputs inputs;
        WorkspaceDocumentSession *document = session.get();
        inputs.document.get = [document]() -> const CodeDocument & { return document->codeDocument(); };
        inputs.document.editText = [document](const TextEdit &edit) { document->editDocumentText(edit); };
        inputs.selectedFileURL = file;
        pane = std::make_unique<ChatTextEditPane>(inputs);
        QObject::connect(document, &WorkspaceDocumentSession::codeDocumentChanged, pane.get(),
                         &ChatTextEditPane::render);
        pane->resize(800, 600);
        pane->show();
        while (!view() || pane->editor()->sourceEditor()->isLoading()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        view()->setFocus();
        return true;
    }

    CodeTextView *view() const { return pane->findChild<CodeTextView *>(QStringLiteral("sourceCodeEditor")); }
    const QString &documentText() const { return session->codeDocument().text; }
    QByteArray saved() const
    {
        QFile in(file.toLocalFile());
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
};

// Types text as a user would: ASCII as key presses, anything else (accented
// letters, CJK, characters beyond the Basic Multilingual Plane) as an input
// method or compose key commits it.
void typeText(QWidget *view, const QString &text)
{
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype units = text.at(at).isHighSurrogate() && at + 1 < text.size() ? 2 : 1;
        const QString character = text.mid(at, units);
        at += units;
        if (character == QLatin1String("\n")) {
            QTest::keyClick(view, Qt::Key_Return);
        } else if (units == 1 && character.at(0).unicode() < 0x80) {
            QTest::keyClick(view, char(character.at(0).toLatin1()));
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(character);
            QApplication::sendEvent(view, &commit);
        }
    }
}

// Scintilla's byte position of a UTF-16 index of the text it shows, taken
// off the middle of a surrogate pair.
unsigned long bytePosition(const QString &text, qsizetype units)
{
    if (units > 0 && units < text.size() && text.at(units).isLowSurrogate())
        --units;
    return static_cast<unsigned long>(QStringView(text).left(units).toUtf8().size());
}

void placeCaret(QsciScintilla *view, unsigned long position)
{
    view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, position);
}

} // namespace

// The editor pane bound to the workspace's document: the user's edits reach
// the document one by one, in place, and the document's dirty flag and
// autosave follow them as they follow any edit of its text.
class tst_ChatTextEditPane : public QObject
{
    Q_OBJECT

private slots:
    void randomEditsKeepTheDocumentEqualToTheEditor_data();
    void randomEditsKeepTheDocumentEqualToTheEditor();
    void keystrokesEditTheDocumentInPlace();
    void dirtyFlagAndAutosave_data();
    void dirtyFlagAndAutosave();
};

void tst_ChatTextEditPane::randomEditsKeepTheDocumentEqualToTheEditor_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<quint32>("seed");
    QTest::newRow("empty file") << QString() << 11u;
    QTest::newRow("ASCII") << QStringLiteral("let a = 1\nlet b = 2\n") << 12u;
    QTest::newRow("multi-byte") << QStringLiteral("let é = \"ü\" // ß 中文\n") << 13u;
    QTest::newRow("beyond the BMP") << QStringLiteral("let s = \"😀𝒜\"\n// 🎉\n") << 14u;
    // Larger than the editor takes at once: loaded on a worker, which counts
    // its UTF-16 length there.
    QTest::newRow("large, loaded on a worker") << QStringLiteral("let é = \"😀\" // 中\n").repeated(4000) << 15u;
}

void tst_ChatTextEditPane::randomEditsKeepTheDocumentEqualToTheEditor()
{
    QFETCH(QString, initial);
    QFETCH(quint32, seed);
    BoundPane bound(initial.toUtf8(), std::chrono::milliseconds(50));
    QVERIFY(bound.open());
    CodeTextView *view = bound.view();
    QCOMPARE(bound.documentText(), initial);

    const QStringList pieces{QStringLiteral("a"), QStringLiteral("Z"), QStringLiteral(" "), QStringLiteral("\n"),
                             QStringLiteral("é"), QStringLiteral("ß"), QStringLiteral("中"), QStringLiteral("😀"),
                             QStringLiteral("𝒜"), QStringLiteral("hello")};
    QRandomGenerator random(seed);
    const auto piece = [&] { return pieces.at(random.bounded(int(pieces.size()))); };
    const auto anywhere = [&] {
        const QString shown = view->text();
        return bytePosition(shown, random.bounded(int(shown.size()) + 1));
    };
    for (int step = 0; step < 150; ++step) {
        QString what;
        switch (random.bounded(8)) {
        case 0:
            what = QStringLiteral("caret moved");
            placeCaret(view, anywhere());
            break;
        case 1:
            what = QStringLiteral("typed");
            for (int i = random.bounded(1, 4); i > 0; --i)
                typeText(view, piece());
            break;
        case 2:
            what = QStringLiteral("backspace");
            for (int i = random.bounded(1, 4); i > 0; --i)
                QTest::keyClick(view, Qt::Key_Backspace);
            break;
        case 3:
            what = QStringLiteral("delete");
            for (int i = random.bounded(1, 4); i > 0; --i)
                QTest::keyClick(view, Qt::Key_Delete);
            break;
        case 4: {
            what = QStringLiteral("selection typed over");
            const unsigned long from = anywhere();
            view->SendScintilla(QsciScintillaBase::SCI_SETSEL, from, long(anywhere()));
            typeText(view, piece());
            break;
        }
        case 5: {
            what = QStringLiteral("selection pasted over");
            const unsigned long from = anywhere();
            view->SendScintilla(QsciScintillaBase::SCI_SETSEL, from, long(anywhere()));
            QGuiApplication::clipboard()->setText(piece() + QStringLiteral("\n") + piece() + piece());
            QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
            break;
        }
        case 6:
            what = QStringLiteral("undo");
            for (int i = random.bounded(1, 4); i > 0; --i)
                QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
            break;
        default:
            what = QStringLiteral("redo");
            QTest::keyClick(view, Qt::Key_Y, Qt::ControlModifier);
            break;
        }
        QVERIFY2(bound.documentText() == view->text(),
                 qPrintable(QStringLiteral("step %1 (%2): the document differs from the editor").arg(step).arg(what)));
    }
    QVERIFY(bound.documentText() != initial);
    // The last autosave wrote exactly what the editor shows, and left the document clean.
    QTRY_COMPARE_WITH_TIMEOUT(bound.saved(), view->text().toUtf8(), patience);
    QTRY_VERIFY_WITH_TIMEOUT(!bound.session->isDirty(), patience);
}

void tst_ChatTextEditPane::keystrokesEditTheDocumentInPlace()
{
    const QString initial = QStringLiteral("let value = \"text\" // note\n").repeated(45);
    BoundPane bound(initial.toUtf8(), std::chrono::minutes(1));
    QVERIFY(bound.open());
    CodeTextView *view = bound.view();
    placeCaret(view, bytePosition(initial, initial.size() / 2));
    // The text moves to new memory when it grows past its room, with room to
    // spare: once in these keys at most, not at every key.
    const QChar *storage = bound.documentText().constData();
    int moves = 0;
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(view, i % 3 == 2 ? Qt::Key_Backspace : Qt::Key_B);
        if (bound.documentText().constData() != std::exchange(storage, bound.documentText().constData()))
            ++moves;
    }
    QVERIFY2(moves <= 1, qPrintable(QStringLiteral("the text moved %1 times in 20 keys").arg(moves)));
    QCOMPARE(bound.documentText(), view->text());
    QVERIFY(bound.session->isDirty());
}

void tst_ChatTextEditPane::dirtyFlagAndAutosave_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("dirty");         // right after the action
    QTest::addColumn<int>("autosaves");      // requests made by it
    QTest::addColumn<QString>("savedText");  // the file after the quiet; null: never written
    const QString original = QStringLiteral("let a = 1\n");
    QTest::newRow("a typed letter") << "type x" << true << 1 << original + QStringLiteral("x");
    QTest::newRow("a character beyond the BMP") << "type 😀" << true << 1 << original + QStringLiteral("😀");
    // Undo takes the letters away one by one, as they were typed.
    QTest::newRow("typed, then undone") << "type xy, undo" << true << 4 << original;
    QTest::newRow("a key that changes nothing") << "backspace at the start" << false << 0 << QString();
}

void tst_ChatTextEditPane::dirtyFlagAndAutosave()
{
    QFETCH(QString, action);
    QFETCH(bool, dirty);
    QFETCH(int, autosaves);
    QFETCH(QString, savedText);
    const QByteArray original("let a = 1\n");
    BoundPane bound(original, std::chrono::milliseconds(100));
    QVERIFY(bound.open());
    QVERIFY(!bound.session->isDirty()); // loading is no edit
    CodeTextView *view = bound.view();
    QSignalSpy requested(bound.session.get(), &WorkspaceDocumentSession::autosaveRequested);
    if (action == QLatin1String("backspace at the start")) {
        placeCaret(view, 0);
        QTest::keyClick(view, Qt::Key_Backspace);
    } else {
        view->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
        typeText(view, action.section(u' ', 1, 1).section(u',', 0, 0));
        if (action.endsWith(QLatin1String("undo")))
            QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    }
    QCOMPARE(bound.documentText(), view->text());
    QCOMPARE(bound.session->isDirty(), dirty);
    QCOMPARE(requested.size(), autosaves);
    if (savedText.isNull()) {
        // Nothing asked for a save, so nothing is written.
        QCOMPARE(bound.saved(), original);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(bound.saved(), savedText.toUtf8(), patience);
    QTRY_VERIFY_WITH_TIMEOUT(!bound.session->isDirty(), patience);
}

DOVERAZ_TEST_MAIN(tst_ChatTextEditPane)
#include "tst_ChatTextEditPane.moc"
