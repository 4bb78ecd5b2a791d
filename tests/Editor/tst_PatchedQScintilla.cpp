#include "support/TestMain.h"

#include "Doveraz/Editor/CodeTextView.h"

#include <QAccessible>

#include <dlfcn.h>

#include <map>

using namespace doveraz;

namespace {

// The messages QScintilla and the view sent Scintilla, by message.
std::map<unsigned int, int> sentMessages;

} // namespace

// Counts every message on its way to QScintilla's own SendScintilla: this
// executable's definition comes before the library's for every caller.
long QsciScintillaBase::SendScintilla(unsigned int msg, unsigned long wParam, long lParam) const
{
    using Send = long (*)(const QsciScintillaBase *, unsigned int, unsigned long, long);
    static const auto send = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "_ZNK17QsciScintillaBase13SendScintillaEjml"));
    ++sentMessages[msg];
    return send(this, msg, wParam, lParam);
}

class tst_PatchedQScintilla : public QObject
{
    Q_OBJECT

private slots:
    void ourBuildIsLoaded();
    void keystrokeInALargeTextCountsNoCharacters();
};

// The QScintilla built from source with our patches, not the system's.
void tst_PatchedQScintilla::ourBuildIsLoaded()
{
    Dl_info info{};
    QVERIFY(dladdr(&QsciScintillaBase::staticMetaObject, &info) && info.dli_fname);
    QCOMPARE(QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName(), QStringLiteral(DOVERAZ_QSCINTILLA_LIBRARY_NAME));
}

// Scintilla counts characters from the text's start, a frame's time in the
// middle of a large text: a keystroke and its repaint ask for that count only
// when assistive technology takes QScintilla's reports of them, and none does
// here, though the view's accessible has been made (as once anything asks).
void tst_PatchedQScintilla::keystrokeInALargeTextCountsNoCharacters()
{
    CodeTextView view;
    view.setUtf8(true);
    const QString line = QStringLiteral("let a = \"ä\"\n");
    view.setText(line.repeated(20000));
    view.resize(600, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setCursorPosition(10000, 4);
    view.setFocus();
    QVERIFY(!QAccessible::isActive());
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&view);
    QVERIFY(accessible && accessible->textInterface());
    sentMessages.clear();

    QTest::keyClick(&view, Qt::Key_X);
    view.viewport()->repaint();
    QCOMPARE(view.text(10000), QStringLiteral("let xa = \"ä\"\n"));
    QCOMPARE(sentMessages[QsciScintillaBase::SCI_COUNTCHARACTERS], 0);

    // QScintilla's own calls do pass here: its accessible counts for a reader.
    QCOMPARE(accessible->textInterface()->cursorPosition(), 10000 * int(line.size()) + int(qstrlen("let x")));
    QVERIFY(sentMessages[QsciScintillaBase::SCI_COUNTCHARACTERS] > 0);
}

DOVERAZ_TEST_MAIN(tst_PatchedQScintilla)
#include "tst_PatchedQScintilla.moc"
