#include "Doveraz/Editor/CodeTextView.h"

#include "Platform/UI/SliceScheduler.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QFutureWatcher>
#include <QScopedValueRollback>
#include <QtConcurrent/QtConcurrentRun>

#include <ILoader.h>
#include <Qsci/qscilexer.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace doveraz {

namespace {

// The worker adds the text in pieces, so a dropped load ends soon.
constexpr qsizetype loadPieceBytes = 1024 * 1024;

// UTF-16 units of one byte of valid UTF-8: a character's first byte is one
// unit, a character beyond the Basic Multilingual Plane's is two.
int utf16UnitsOfByte(char byte)
{
    const auto b = static_cast<unsigned char>(byte);
    return int((b & 0xC0) != 0x80) + int(b >= 0xF0);
}

template <int (*unitsOfByte)(char)>
qsizetype unitsOf(const char *bytes, qsizetype length)
{
    qsizetype units = 0;
    qsizetype at = 0;
    // Eight bytes at a time while they are ASCII, as most source text is.
    for (; at + 8 <= length; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + at, sizeof word);
        if ((word & 0x8080808080808080ULL) == 0) {
            units += 8;
            continue;
        }
        for (qsizetype i = at; i < at + 8; ++i)
            units += unitsOfByte(bytes[i]);
    }
    for (; at < length; ++at)
        units += unitsOfByte(bytes[at]);
    return units;
}

qsizetype utf16UnitsOf(const char *bytes, qsizetype length)
{
    return unitsOf<utf16UnitsOfByte>(bytes, length);
}

// What a line's width is bounded by, in printable ASCII characters: each of
// those counts one, a tab as the widest tab taken here, any other byte (a
// control character or a byte that is no UTF-8, drawn as a name of up to
// three letters in a box; each byte of a character beyond ASCII) four.
constexpr qsizetype widestTab = 8;
constexpr qsizetype otherByteWidth = 4;
// The box's padding, in pixels at any zoom: four characters hold three
// letters and it while each is at least this wide.
constexpr double boxPadding = 3;

// The widest line's bound of a text read in pieces.
struct LineWidths
{
    qsizetype current = 0;
    qsizetype widest = 0;

    void add(const char *bytes, qsizetype length)
    {
        for (qsizetype i = 0; i < length; ++i) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            if (byte == '\n' || byte == '\r') {
                widest = std::max(widest, current);
                current = 0;
            } else if (byte >= 0x20 && byte < 0x7F) {
                ++current;
            } else {
                current += byte == '\t' ? widestTab : otherByteWidth;
            }
        }
    }
    qsizetype widestLine() const { return std::max(widest, current); }
};

} // namespace

struct CodeTextView::BackgroundLoad
{
    // Scintilla's, filling the document off the GUI thread. The document has
    // no view and no watcher yet, so nothing else touches it meanwhile.
    ILoader *loader = nullptr;
    std::atomic<bool> dropped{false};
    std::function<void(bool)> shown;
    qsizetype utf16Length = 0; // of the bytes the document holds, counted on the worker
    qsizetype widestLine = 0;  // and the bound of its widest line

    ~BackgroundLoad()
    {
        // A load that was never shown frees its document, on whichever
        // thread lets go of it last.
        if (loader)
            loader->Release();
    }
};

CodeTextView::CodeTextView(QWidget *parent)
    : QsciScintilla(parent)
{
    // Reached by a click, never by Tab: in here Tab indents, so a Tab meant
    // to move on from a control beside it would type into the file.
    setFocusPolicy(Qt::ClickFocus);
    // No annotations are shown: Scintilla then keeps no height of them per
    // line, which it would set anew for every line of a document switched in.
    setAnnotationDisplay(AnnotationHidden);
    connect(this, &QsciScintillaBase::SCN_ZOOM, this, &CodeTextView::fontsChanged);
    connect(this, &QsciScintillaBase::SCN_MODIFIED, this,
            [this](int position, int modificationType, const char *text, int length, int, int, int, int, int, int) {
                followEdit(position, modificationType, text, length);
                textModified(modificationType);
            });
}

CodeTextView::~CodeTextView()
{
    dropBackgroundLoad();
    qDeleteAll(std::exchange(m_heldInput, {}));
}

void CodeTextView::setTextDidChange(std::function<void()> callback)
{
    m_textDidChange = std::move(callback);
}

void CodeTextView::textModified(int modificationType)
{
    if (!(modificationType & (SC_MOD_INSERTTEXT | SC_MOD_DELETETEXT)) || m_changePending)
        return;
    m_changePending = true;
    if (m_eventDepth == 0)
        QMetaObject::invokeMethod(this, &CodeTextView::runPendingTextDidChange, Qt::QueuedConnection);
}

void CodeTextView::readBetween(qsizetype from, qsizetype to,
                               const std::function<void(const char *bytes, qsizetype length)> &read) const
{
    // Each side of Scintilla's gap is read where it lies: asking for a range
    // across the gap would move the text after it.
    const auto gap = qsizetype(SendScintilla(SCI_GETGAPPOSITION));
    const auto readRange = [this, &read](qsizetype start, qsizetype end) {
        if (end <= start)
            return;
        const auto *bytes = reinterpret_cast<const char *>(
            SendScintilla(SCI_GETRANGEPOINTER, static_cast<unsigned long>(start), long(end - start)));
        if (bytes)
            read(bytes, end - start);
    };
    if (from < gap && gap < to) {
        readRange(from, gap);
        readRange(gap, to);
        return;
    }
    readRange(from, to);
}

qsizetype CodeTextView::unitsBetween(qsizetype from, qsizetype to, CountUnits count) const
{
    qsizetype units = 0;
    readBetween(from, to, [&](const char *bytes, qsizetype length) { units += count(bytes, length); });
    return units;
}

qsizetype CodeTextView::utf16Between(qsizetype from, qsizetype to) const
{
    return unitsBetween(from, to, utf16UnitsOf);
}

qsizetype CodeTextView::utf16Before(qsizetype bytePosition, Utf16Mark known, qsizetype byteLength,
                                    qsizetype unitLength) const
{
    const Utf16Mark marks[] = {{0, 0}, known, {byteLength, unitLength}};
    const Utf16Mark *nearest = std::min_element(std::begin(marks), std::end(marks), [&](const auto &a, const auto &b) {
        return std::abs(a.bytes - bytePosition) < std::abs(b.bytes - bytePosition);
    });
    if (bytePosition >= nearest->bytes)
        return nearest->units + utf16Between(nearest->bytes, bytePosition);
    return nearest->units - utf16Between(bytePosition, nearest->bytes);
}

void CodeTextView::followEdit(qsizetype position, int modificationType, const char *text, qsizetype length)
{
    const auto byteLength = qsizetype(SendScintilla(SCI_GETLENGTH));
    if (modificationType & SC_MOD_BEFOREDELETE) {
        // The units of what goes are counted while it is still there.
        const qsizetype start = utf16Before(position, m_lastEditEnd, byteLength, m_utf16Length);
        const qsizetype end = utf16Before(position + length, {position, start}, byteLength, m_utf16Length);
        m_announcedDeletion = {position, length, {position, start}, end - start};
        return;
    }
    if (modificationType & SC_MOD_DELETETEXT) {
        Deletion deletion = std::exchange(m_announcedDeletion, Deletion{});
        if (deletion.bytes != position || deletion.length != length) {
            // Not announced: what is left is counted whole instead.
            const qsizetype remaining = utf16Between(0, byteLength);
            deletion.start = {position, utf16Between(0, position)};
            deletion.units = m_utf16Length - remaining;
        }
        m_utf16Length -= deletion.units;
        m_lastEditEnd = deletion.start;
        // The lines either side of what went may be one line now.
        if (byteLength == 0)
            m_widestLine = 0;
        else
            measureLines(position, position);
        emit textEdited(TextEdit{deletion.start.units, deletion.units, QString()});
        return;
    }
    if (!(modificationType & SC_MOD_INSERTTEXT) || !text)
        return;
    const qsizetype insertedUnits = utf16UnitsOf(text, length);
    // The text is already in: a mark after it has moved with it.
    Utf16Mark known = m_lastEditEnd;
    if (known.bytes > position)
        known = {known.bytes + length, known.units + insertedUnits};
    const qsizetype start = utf16Before(position, known, byteLength, m_utf16Length + insertedUnits);
    m_utf16Length += insertedUnits;
    m_lastEditEnd = {position + length, start + insertedUnits};
    measureLines(position, position + length);
    emit textEdited(TextEdit{start, 0, QString::fromUtf8(text, length)});
}

void CodeTextView::runPendingTextDidChange()
{
    if (!m_changePending)
        return;
    m_changePending = false;
    if (m_textDidChange)
        m_textDidChange();
    // What the callback inserted is its own change: it is not reported again.
    m_changePending = false;
}

bool CodeTextView::loadInBackground(const QString &text, std::function<void(bool)> shown,
                                    std::function<void(const QByteArray &)> alsoOnWorker)
{
    dropBackgroundLoad();
    // No room reserved up front: the worker grows the document, not this thread.
    auto *loader = reinterpret_cast<ILoader *>(
        SendScintilla(SCI_CREATELOADER, 0UL, long(SC_DOCUMENTOPTION_DEFAULT)));
    if (!loader)
        return false;
    auto load = std::make_shared<BackgroundLoad>();
    load->loader = loader;
    load->shown = std::move(shown);
    m_load = load;

    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, load] {
        watcher->deleteLater();
        if (m_load != load)
            return;
        // The switch to the loaded document takes a turn of its own: its first
        // paint, which lays out and draws every visible line anew, then comes
        // in the next one instead of sharing this turn with whatever else the
        // event loop had posted.
        SliceScheduler::shared().post(this, [this, load, complete = watcher->result()] {
            if (m_load == load)
                showLoadedDocument(load, complete);
        });
    });
    watcher->setFuture(QtConcurrent::run([load, text, alsoOnWorker = std::move(alsoOnWorker)] {
        const QByteArray bytes = text.toUtf8();
        // Each piece's units are counted and its lines measured while it is
        // fresh in the cache (units are counted per byte, so a character
        // across two pieces counts the same).
        qsizetype units = 0;
        LineWidths widths;
        for (qsizetype at = 0; at < bytes.size(); at += loadPieceBytes) {
            if (load->dropped.load(std::memory_order_relaxed))
                return false;
            const qsizetype length = std::min(loadPieceBytes, bytes.size() - at);
            if (load->loader->AddData(bytes.constData() + at, length) != SC_STATUS_OK)
                return false;
            units += utf16UnitsOf(bytes.constData() + at, length);
            widths.add(bytes.constData() + at, length);
        }
        load->utf16Length = units;
        load->widestLine = widths.widestLine();
        if (alsoOnWorker)
            alsoOnWorker(bytes);
        return true;
    }));
    return true;
}

void CodeTextView::dropBackgroundLoad()
{
    if (!m_load)
        return;
    m_load->dropped.store(true, std::memory_order_relaxed);
    m_load.reset();
}

void CodeTextView::showLoadedDocument(const std::shared_ptr<BackgroundLoad> &load, bool complete)
{
    m_load.reset();
    if (!complete) {
        load->shown(false);
        return;
    }
    void *document = load->loader->ConvertToDocument();
    load->loader = nullptr; // its one reference is the document's now
    // Switching documents while lines wrap lays out every line at once;
    // wrapping set again afterwards runs when idle, the visible lines first.
    setWrapsLongLines(false);
    // The switch resets the line-end mode (QsciDocument keeps it the same way).
    const long eolMode = SendScintilla(SCI_GETEOLMODE);
    // QsciScintilla's own record of its document (for document() and
    // setDocument(), which this view never uses) still names the old one.
    SendScintilla(SCI_SETDOCPOINTER, 0UL, document);
    SendScintilla(SCI_RELEASEDOCUMENT, 0UL, document); // the view holds it now
    SendScintilla(SCI_SETEOLMODE, eolMode);
    SendScintilla(SCI_SETUNDOCOLLECTION, 1L);
    SendScintilla(SCI_EMPTYUNDOBUFFER);
    SendScintilla(SCI_SETSAVEPOINT);
    m_utf16Length = load->utf16Length;
    m_widestLine = load->widestLine;
    m_lastEditEnd = {};
    m_announcedDeletion = {};
    load->shown(true);
}

void CodeTextView::setWrapsLongLines(bool wrap)
{
    m_wrapsLongLines = wrap;
    // Wrapped, a view has nothing to scroll sideways and shows no scroll bar
    // for it; unwrapped because no line is wider, neither has this one.
    SendScintilla(SCI_SETHSCROLLBAR, static_cast<unsigned long>(!m_wrapsLongLines));
    updateWrapping();
}

void CodeTextView::setLexer(QsciLexer *styles)
{
    disconnect(m_lexerFontChanged);
    QsciScintilla::setLexer(styles);
    if (styles)
        m_lexerFontChanged = connect(styles, &QsciLexer::fontChanged, this, &CodeTextView::fontsChanged);
    fontsChanged();
}

void CodeTextView::fontsChanged()
{
    m_widestCharacter = 0;
    updateWrapping();
}

void CodeTextView::measureLines(qsizetype from, qsizetype to)
{
    const long firstLine = SendScintilla(SCI_LINEFROMPOSITION, static_cast<unsigned long>(from));
    const long lastLine = SendScintilla(SCI_LINEFROMPOSITION, static_cast<unsigned long>(to));
    LineWidths widths;
    readBetween(SendScintilla(SCI_POSITIONFROMLINE, static_cast<unsigned long>(firstLine)),
                SendScintilla(SCI_GETLINEENDPOSITION, static_cast<unsigned long>(lastLine)),
                [&](const char *bytes, qsizetype length) { widths.add(bytes, length); });
    if (widths.widestLine() <= m_widestLine)
        return;
    m_widestLine = widths.widestLine();
    // Not while Scintilla reports the change: wrapping is set once it is done.
    if (m_wrapsLongLines && SendScintilla(SCI_GETWRAPMODE) == SC_WRAP_NONE)
        QMetaObject::invokeMethod(this, &CodeTextView::updateWrapping, Qt::QueuedConnection);
}

void CodeTextView::updateWrapping()
{
    const bool wrapping = SendScintilla(SCI_GETWRAPMODE) != SC_WRAP_NONE;
    if (!m_wrapsLongLines) {
        if (wrapping)
            setWrapMode(WrapNone);
        return;
    }
    // Decided once the view has its width (its first paint at the latest).
    if (wrapping || !viewport()->isVisible() || !mayWrap())
        return;
    setWrapMode(WrapWord);
    // QScintilla keeps the layout of every line once lines wrap; each
    // change of text or style then walks all of them (a third of a million
    // in a 10 MB file). The lines on screen are enough.
    SendScintilla(SCI_SETLAYOUTCACHE, long(SC_CACHE_PAGE));
}

bool CodeTextView::mayWrap() const
{
    if (SendScintilla(SCI_GETTABWIDTH) > widestTab)
        return true;
    long margins = SendScintilla(SCI_GETMARGINLEFT) + SendScintilla(SCI_GETMARGINRIGHT);
    const long marginCount = SendScintilla(SCI_GETMARGINS);
    for (long margin = 0; margin < marginCount; ++margin)
        margins += SendScintilla(SCI_GETMARGINWIDTHN, static_cast<unsigned long>(margin));
    // A character to spare for the caret and the font's rounding.
    const double character = std::max(widestCharacter(), boxPadding);
    return double(m_widestLine + 2) * character >= double(viewport()->width() - margins);
}

double CodeTextView::widestCharacter() const
{
    // Asked at every paint; measured once per change of the fonts.
    if (m_widestCharacter > 0)
        return m_widestCharacter;
    // The fonts of the styles text can have, at the view's zoom (points
    // added to each size, as Scintilla does).
    QList<QFont> fonts;
    if (const QsciLexer *styles = lexer()) {
        fonts.append(styles->defaultFont());
        for (int style = 0; style <= STYLE_MAX; ++style) {
            if (!styles->description(style).isEmpty())
                fonts.append(styles->font(style));
        }
    } else {
        fonts.append(font());
    }
    const auto zoom = double(SendScintilla(SCI_GETZOOM));
    double widest = 0;
    for (QFont styleFont : std::as_const(fonts)) {
        if (styleFont.pointSizeF() > 0)
            styleFont.setPointSizeF(std::max(2.0, styleFont.pointSizeF() + zoom));
        const QString key = styleFont.key();
        auto found = m_widestCharacterOfFont.constFind(key);
        if (found == m_widestCharacterOfFont.constEnd()) {
            const QFontMetricsF metrics(styleFont);
            double character = 0;
            for (char16_t c = 0x20; c < 0x7F; ++c)
                character = std::max(character, metrics.horizontalAdvance(QChar(c)));
            found = m_widestCharacterOfFont.insert(key, character);
        }
        widest = std::max(widest, *found);
    }
    m_widestCharacter = widest;
    return widest;
}

void CodeTextView::holdInput(bool hold)
{
    m_holdingInput = hold;
    // Replayed one by one: one of them may hold input again, keeping the rest.
    while (!m_holdingInput && !m_heldInput.isEmpty()) {
        std::unique_ptr<QEvent> event(m_heldInput.takeFirst());
        QCoreApplication::sendEvent(this, event.get());
    }
}

bool CodeTextView::holdsEvent(QEvent *event)
{
    if (!m_holdingInput)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::InputMethod:
        m_heldInput.append(event->clone());
        event->accept();
        return true;
    default:
        return false;
    }
}

bool CodeTextView::handleEvent(const std::function<bool()> &handler)
{
    bool handled = false;
    {
        QScopedValueRollback<int> depth(m_eventDepth, m_eventDepth + 1);
        handled = handler();
    }
    if (m_eventDepth == 0)
        runPendingTextDidChange();
    return handled;
}

bool CodeTextView::event(QEvent *event)
{
    if (holdsEvent(event))
        return true;
    if (event->type() == QEvent::FontChange)
        m_widestCharacter = 0;
    return handleEvent([&] { return QsciScintilla::event(event); });
}

bool CodeTextView::viewportEvent(QEvent *event)
{
    // A narrower view, wider margins or fonts: decided before Scintilla
    // paints, which wraps the lines on screen first.
    if (m_wrapsLongLines && (event->type() == QEvent::Paint || event->type() == QEvent::Resize))
        updateWrapping();
    return handleEvent([&] { return QsciScintilla::viewportEvent(event); });
}

} // namespace doveraz
