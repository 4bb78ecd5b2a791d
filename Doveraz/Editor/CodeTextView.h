#pragma once

#include "Doveraz/Editor/TextEdit.h"

#include <Qsci/qsciscintilla.h>

#include <QHash>
#include <QList>

#include <functional>
#include <memory>

namespace doveraz {

// The QScintilla text view of the code editor. Scintilla refuses changes of
// the text while it reports one, so coordinators that edit (completion) run
// once the event that changed the text has been handled; changes made outside
// any event (undo from code, replacements) get a queued run.
//
// A large text is loaded off the GUI thread: Scintilla's loader builds a
// document on a worker (it finds the line ends there, which is what makes
// taking a large text slow), and the view switches to it when it is complete.
// Until then the view shows the document it had, read-only, and what is typed
// is held and replayed on the loaded text.
//
// Scintilla counts UTF-8 bytes; every change of the text is also reported in
// UTF-16 units, as QString counts them. The units before a position are
// counted from the nearest of the text's start, its end and the end of the
// last change: typing, which stays near one place, costs a few bytes' count,
// however large the text. Characters are never counted here: our QScintilla
// build reports changes and caret moves to assistive technology only while
// it listens, and counts them then itself.
// Include only from editor sources: it pulls in QScintilla.
class CodeTextView : public QsciScintilla
{
    Q_OBJECT

public:
    explicit CodeTextView(QWidget *parent = nullptr);
    ~CodeTextView() override;

    // Called once after every change of the text, when it is safe to edit.
    void setTextDidChange(std::function<void()> callback);
    // Space above and below the text, in pixels.
    void setTextInsets(int top, int bottom) { setViewportMargins(0, top, 0, bottom); }

    // Builds a document holding text on a worker and shows it once complete;
    // shown(true) runs right after, on this view's thread. The view is then
    // unwrapped (switching while lines wrap lays them all out at once) and the
    // new document has Scintilla's defaults for what it keeps itself (code
    // page, tabs, lexer, read-only; undo collection is on again): shown sets
    // them anew. shown(false): Scintilla could not take the text, the old
    // document stays. Another load, or dropBackgroundLoad(), drops one not yet
    // shown. alsoOnWorker, when given, gets the text's UTF-8 bytes on the
    // worker once the document holds them all. Returns false when Scintilla
    // cannot make a loader (then nothing has changed).
    bool loadInBackground(const QString &text, std::function<void(bool loaded)> shown,
                          std::function<void(const QByteArray &utf8)> alsoOnWorker = {});
    bool isLoadingInBackground() const { return m_load != nullptr; }
    void dropBackgroundLoad();

    // While held, key and input-method events are kept instead of handled;
    // releasing replays them in order.
    void holdInput(bool hold);

    // The text's length in UTF-16 units.
    qsizetype utf16Length() const { return m_utf16Length; }

    // Long lines wrap at the view's width, word by word. Scintilla lays out
    // every line of the text to wrap it (when idle, a slice per turn), also
    // when no line is wider than the view: then the view stays unwrapped,
    // which shows the same, until a line may be wider (typed, pasted or
    // joined, a narrower view, a larger zoom or font, a wider tab).
    void setWrapsLongLines(bool wrap);
    bool wrapsLongLines() const { return m_wrapsLongLines; }

    void setLexer(QsciLexer *lexer = nullptr) override;

signals:
    // Each insertion or deletion as it is made (typing, undo, completion,
    // a text set from code), in UTF-16 units of the text before it. A loaded
    // document that is switched in is no change of this kind.
    void textEdited(const doveraz::TextEdit &edit);

protected:
    bool event(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    struct BackgroundLoad;

    // Runs an event's handling, then the text-change callback once the
    // outermost event is done.
    bool handleEvent(const std::function<bool()> &handler);
    bool holdsEvent(QEvent *event);
    void textModified(int modificationType);

    // A byte position and the UTF-16 units of the text before it.
    struct Utf16Mark
    {
        qsizetype bytes = 0;
        qsizetype units = 0;
    };
    void followEdit(qsizetype position, int modificationType, const char *text, qsizetype length);
    // The bytes in [from, to), in the pieces Scintilla keeps them in.
    void readBetween(qsizetype from, qsizetype to,
                     const std::function<void(const char *bytes, qsizetype length)> &read) const;
    // The units of the bytes in [from, to), read where Scintilla keeps them.
    using CountUnits = qsizetype (*)(const char *bytes, qsizetype length);
    qsizetype unitsBetween(qsizetype from, qsizetype to, CountUnits count) const;
    qsizetype utf16Between(qsizetype from, qsizetype to) const;
    // The units before bytePosition in a text of byteLength bytes and
    // unitLength units, counted from the nearest known mark.
    qsizetype utf16Before(qsizetype bytePosition, Utf16Mark known, qsizetype byteLength, qsizetype unitLength) const;
    void runPendingTextDidChange();
    // The widest line's bound grown by the lines in [from, to], wrapping
    // turned on if one of them may be wider than the view.
    void measureLines(qsizetype from, qsizetype to);
    void updateWrapping();
    bool mayWrap() const;
    double widestCharacter() const;
    // The styles' fonts or the zoom changed: the widest character is
    // measured again.
    void fontsChanged();
    void showLoadedDocument(const std::shared_ptr<BackgroundLoad> &load, bool complete);

    std::function<void()> m_textDidChange;
    bool m_changePending = false;
    int m_eventDepth = 0;
    std::shared_ptr<BackgroundLoad> m_load;
    bool m_holdingInput = false;
    QList<QEvent *> m_heldInput;

    qsizetype m_utf16Length = 0;
    bool m_wrapsLongLines = false;
    // At least the width of the text's widest line, in printable ASCII
    // characters (LineWidths in the source).
    qsizetype m_widestLine = 0;
    mutable QHash<QString, double> m_widestCharacterOfFont;
    // Of the fonts as they are now; 0 until measured.
    mutable double m_widestCharacter = 0;
    QMetaObject::Connection m_lexerFontChanged;
    Utf16Mark m_lastEditEnd;
    // A deletion announced and not yet made: where, and its units.
    struct Deletion
    {
        qsizetype bytes = -1;
        qsizetype length = 0;
        Utf16Mark start;
        qsizetype units = 0;
    };
    Deletion m_announcedDeletion;
};

} // namespace doveraz
