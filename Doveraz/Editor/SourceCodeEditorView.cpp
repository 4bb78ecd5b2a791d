#include "Doveraz/Editor/SourceCodeEditorView.h"

#include "Doveraz/Editor/AutoCompleteCoordinator.h"
#include "Doveraz/Editor/CodeEditorFindPanel.h"
#include "Doveraz/Editor/CodeTextView.h"
#include "Doveraz/Editor/SwiftQuery.h"
#include "Doveraz/Editor/SwiftSyntaxLexer.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace doveraz {

namespace {

constexpr int lineNumberMargin = 0;
constexpr int foldMargin = 2;
constexpr double lineHeightFactor = 1.2;
constexpr int tabWidth = 4;
constexpr std::chrono::milliseconds braceFlashDuration{350};
// Texts up to this many characters are taken at once (a few milliseconds);
// larger ones are loaded on a worker.
constexpr qsizetype immediateTextLimit = 64 * 1024;
// A load that takes longer than this says so.
constexpr std::chrono::milliseconds loadingNoticeDelay{150};
// A loaded text wraps once the lexer has painted it, looked at this often, or
// after the longest delay if painting takes longer.
constexpr std::chrono::milliseconds wrapCheckInterval{20};
constexpr std::chrono::milliseconds longestWrapDelay{2000};

bool isBracket(char c)
{
    return c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}';
}

} // namespace

SourceCodeEditorView::SourceCodeEditorView(const QString &text, const Settings &settings, EditorState *editorState,
                                           AutoCompleteCoordinator *coordinator, QWidget *parent)
    : SourceCodeEditorView(Ahead{}, settings, editorState, coordinator, parent)
{
    showText(text);
    connectParts();
}

SourceCodeEditorView *SourceCodeEditorView::ahead(const Settings &settings, EditorState *editorState,
                                                  AutoCompleteCoordinator *coordinator, QWidget *parent)
{
    auto *view = new SourceCodeEditorView(Ahead{}, settings, editorState, coordinator, parent);
    view->m_ahead = true;
    // Hidden also where the parent is shown later: it shows with its text.
    view->hide();
    QList<QObject *> named = view->findChildren<QObject *>();
    named.prepend(view);
    for (QObject *object : std::as_const(named)) {
        if (object->objectName().isEmpty())
            continue;
        view->m_namesAhead.append({object, object->objectName()});
        object->setObjectName(QString());
    }
    view->connectParts();
    return view;
}

SourceCodeEditorView::SourceCodeEditorView(Ahead, const Settings &settings, EditorState *editorState,
                                           AutoCompleteCoordinator *coordinator, QWidget *parent)
    : QWidget(parent)
    , m_textView(new CodeTextView(this))
    , m_lexer(new SwiftSyntaxLexer(this))
    , m_findPanel(new CodeEditorFindPanel(m_textView, this))
    , m_settings(settings)
    , m_editorState(editorState)
    , m_braceFlash(new QTimer(this))
    , m_coordinator(coordinator)
    , m_loadingLabel(new QLabel(tr("Loading…"), this))
    , m_loadingNotice(new QTimer(this))
    , m_wrapWhenPainted(new QTimer(this))
{
    setObjectName(QStringLiteral("sourceCodeEditorView"));
    m_textView->setObjectName(QStringLiteral("sourceCodeEditor"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_findPanel);
    layout->addWidget(m_textView, 1);
    m_findPanel->hide();
    m_loadingLabel->setObjectName(QStringLiteral("editorLoadingLabel"));
    m_loadingLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_loadingLabel->hide();
    m_loadingNotice->setSingleShot(true);
    m_loadingNotice->setInterval(loadingNoticeDelay);
    connect(m_loadingNotice, &QTimer::timeout, this, [this] {
        placeLoadingLabel();
        m_loadingLabel->show();
        m_loadingLabel->raise();
    });

    m_wrapWhenPainted->setInterval(wrapCheckInterval);
    connect(m_wrapWhenPainted, &QTimer::timeout, this, [this] {
        if (m_lexer->isUpToDate() || m_wrapDeadline.hasExpired(longestWrapDelay.count()))
            startWrapping(WrapStart::now);
    });

    m_textView->setUtf8(true); // before any text: positions are UTF-8 bytes from here on
    applySettings(settings);
    m_textView->setLexer(m_lexer);
}

void SourceCodeEditorView::connectParts()
{
    connect(m_textView, &QsciScintilla::textChanged, this, &SourceCodeEditorView::updateLineNumberWidth);
    connect(m_textView, &CodeTextView::textEdited, this, [this](const TextEdit &edit) {
        // While a text loads, the view still shows the one it replaces:
        // nothing done to that is an edit of the text being loaded.
        if (!m_replacingText && !m_loading)
            emit textEdited(edit);
    });
    m_textView->setTextDidChange([this] {
        if (m_coordinator)
            m_coordinator->textDidChange(m_textView);
    });
    connect(m_textView, &QsciScintilla::cursorPositionChanged, this, &SourceCodeEditorView::recordState);
    connect(m_textView, &QsciScintilla::cursorPositionChanged, this, &SourceCodeEditorView::flashMatchingBrace);
    m_braceFlash->setSingleShot(true);
    m_braceFlash->setInterval(braceFlashDuration);
    connect(m_braceFlash, &QTimer::timeout, this, [this] {
        m_textView->SendScintilla(QsciScintillaBase::SCI_BRACEHIGHLIGHT, -1L, -1L);
    });
    connect(m_textView, &QsciScintilla::selectionChanged, this, &SourceCodeEditorView::recordState);
    connect(m_findPanel, &CodeEditorFindPanel::stateChanged, this, &SourceCodeEditorView::recordState);
    connect(m_textView->verticalScrollBar(), &QScrollBar::valueChanged, this, &SourceCodeEditorView::recordState);
    connect(m_textView->horizontalScrollBar(), &QScrollBar::valueChanged, this, &SourceCodeEditorView::recordState);

    auto *find = new QShortcut(QKeySequence::Find, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, m_findPanel, &CodeEditorFindPanel::open);
    auto *findNext = new QShortcut(QKeySequence::FindNext, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(findNext, &QShortcut::activated, m_findPanel, &CodeEditorFindPanel::findNext);
    auto *findPrevious =
        new QShortcut(QKeySequence::FindPrevious, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(findPrevious, &QShortcut::activated, m_findPanel, &CodeEditorFindPanel::findPrevious);
}

SourceCodeEditorView::~SourceCodeEditorView()
{
    // The lexer must not outlive its hold on the text view's notifications.
    m_textView->setLexer(nullptr);
}

QString SourceCodeEditorView::text() const
{
    return m_loading ? m_loadingText : viewText();
}

QString SourceCodeEditorView::viewText() const
{
    // Converted where Scintilla holds it, without a copy first (the pointer
    // is good until the next change of the text).
    const auto *bytes = reinterpret_cast<const char *>(m_textView->SendScintilla(QsciScintillaBase::SCI_GETCHARACTERPOINTER));
    return QString::fromUtf8(bytes, m_textView->length());
}

void SourceCodeEditorView::replaceText(const QString &text)
{
    showText(text);
}

void SourceCodeEditorView::takeText(const QString &text)
{
    Q_ASSERT(m_ahead);
    m_ahead = false;
    for (const auto &[object, name] : std::as_const(m_namesAhead)) {
        if (object)
            object->setObjectName(name);
    }
    m_namesAhead.clear();
    showText(text);
}

void SourceCodeEditorView::showText(const QString &text)
{
    if (text.size() > immediateTextLimit && startLoading(text))
        return;
    setTextAtOnce(text);
    textShown(WrapStart::now);
}

bool SourceCodeEditorView::startLoading(const QString &text)
{
    // The lexer's copy of the text and its lines are made on the loader's
    // worker too, and the bytes the worker has serve the first parse.
    auto indexed = std::make_shared<SwiftSyntaxTree::IndexedText>();
    auto parseCopy = std::make_shared<QByteArray>();
    const auto prepare = [indexed, parseCopy](const QByteArray &utf8) {
        // The lexer's own copy, with room to grow: typing into a copy that
        // has none would move all of it to new memory at the first key.
        QByteArray copy;
        copy.reserve(utf8.size() + utf8.size() / 16 + 4096);
        copy.append(utf8.constData(), utf8.size());
        *indexed = SwiftSyntaxTree::indexText(copy);
        *parseCopy = utf8;
        // The loaded text is painted at once: the queries its styles are
        // read with are compiled here, if not yet, not on the GUI thread.
        SwiftQuery::compileNow();
    };
    const auto shown = [this, indexed, parseCopy](bool loaded) { finishLoading(loaded, indexed, parseCopy); };
    if (!m_textView->loadInBackground(text, shown, prepare))
        return false;
    m_loadingText = text;
    if (!m_loading) {
        // What the view shows meanwhile (nothing, or the text being replaced)
        // stays as it is, and typing waits for the new text.
        m_loading = true;
        m_textView->setReadOnly(true);
        m_textView->holdInput(true);
        m_loadingNotice->start();
    }
    return true;
}

void SourceCodeEditorView::finishLoading(bool loaded, const std::shared_ptr<SwiftSyntaxTree::IndexedText> &indexed,
                                         const std::shared_ptr<QByteArray> &parseCopy)
{
    if (!loaded) {
        setTextAtOnce(m_loadingText); // Scintilla could not build it on the worker
        textShown(WrapStart::now);
        return;
    }
    // The new document starts from Scintilla's defaults for what it keeps
    // itself; the styles and margins belong to the view and stay. The lexer
    // is told of the text rather than attached anew: attaching clears the
    // styles of the whole document, and reading its text would copy it.
    m_textView->setUtf8(true);
    applyDocumentSettings(m_settings);
    m_lexer->documentReplaced(std::move(*indexed), std::exchange(*parseCopy, {}));
    textShown(WrapStart::whenPainted);
}

void SourceCodeEditorView::setTextAtOnce(const QString &text)
{
    m_textView->dropBackgroundLoad();
    // Wrapping set before the text lays out every line at once.
    m_textView->setWrapsLongLines(false);
    {
        QScopedValueRollback<bool> replacing(m_replacingText, true);
        m_textView->setText(text);
    }
    m_textView->SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
}

void SourceCodeEditorView::textShown(WrapStart wrapStart)
{
    m_textView->setReadOnly(false);
    // Set after the text, lines wrap when idle, the visible ones first.
    startWrapping(wrapStart);
    updateLineNumberWidth();
    if (std::exchange(m_stateToRestore, false))
        restoreState();
    m_loading = false;
    m_loadingText.clear();
    m_loadingNotice->stop();
    m_loadingLabel->hide();
    // What was typed while loading goes onto the text now.
    m_textView->holdInput(false);
}

void SourceCodeEditorView::startWrapping(WrapStart wrapStart)
{
    m_wrapWhenPainted->stop();
    if (wrapStart == WrapStart::now || m_lexer->isUpToDate()) {
        // Set after the text, lines wrap when idle, the visible ones first.
        m_textView->setWrapsLongLines(true);
        return;
    }
    // Scintilla's idle wrapping and the lexer's idle painting would share
    // each turn of the event loop, and every restyled line is wrapped again:
    // a large text wraps once it is painted, or after a while at the latest.
    m_textView->setWrapsLongLines(false);
    m_wrapDeadline.start();
    m_wrapWhenPainted->start();
}

void SourceCodeEditorView::placeLoadingLabel()
{
    m_loadingLabel->adjustSize();
    const QRect area = m_textView->geometry();
    m_loadingLabel->move(area.center() - m_loadingLabel->rect().center());
}

void SourceCodeEditorView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeLoadingLabel();
}

void SourceCodeEditorView::applySettings(const Settings &settings)
{
    const EditorTheme &theme = settings.theme;
    m_textView->setFont(settings.font);
    // Fixed to the appearance the theme was made for.
    m_textView->setPaper(theme.background);
    m_textView->setCaretLineVisible(true);
    m_textView->setCaretLineBackgroundColor(theme.lineHighlight);
    m_textView->setSelectionBackgroundColor(theme.selection);
    m_textView->resetSelectionForegroundColor();
    m_textView->setWhitespaceVisibility(QsciScintilla::WsInvisible);
    m_textView->setEolVisibility(false);
    applyAppearanceColors();

    // 1.2 times the font's line height, the extra split above and below.
    const int lineHeight = QFontMetrics(settings.font).height();
    const int extra = int(std::lround(lineHeight * (lineHeightFactor - 1.0)));
    m_textView->setExtraAscent(extra / 2);
    m_textView->setExtraDescent(extra - extra / 2);

    // Line wrapping is set once there is text (textShown).
    applyDocumentSettings(settings);
    m_textView->setAutoIndent(true);
    // A matching bracket flashes briefly (flashMatchingBrace) instead of staying lit.
    m_textView->setBraceMatching(QsciScintilla::NoBraceMatch);
    m_textView->setEdgeMode(QsciScintilla::EdgeNone);
    m_textView->setEdgeColumn(80);
    m_textView->SendScintilla(QsciScintillaBase::SCI_SETENDATLASTLINE, 1);
    // 1 point of text inset above and below.
    m_textView->setTextInsets(1, 1);

    m_textView->setMarginType(lineNumberMargin, QsciScintilla::NumberMargin);
    m_textView->setMarginLineNumbers(lineNumberMargin, true);
    m_textView->setMarginsFont(settings.font);
    m_textView->setMarginsBackgroundColor(theme.background);
    m_textView->setMarginWidth(1, 0);
    m_textView->setFolding(QsciScintilla::BoxedTreeFoldStyle, foldMargin);
    m_textView->setFoldMarginColors(theme.background, theme.background);
}

void SourceCodeEditorView::applyDocumentSettings(const Settings &settings)
{
    m_textView->setTabWidth(tabWidth);
    m_textView->setIndentationsUseTabs(settings.indentOption.kind == IndentOption::Kind::tab);
    m_textView->setIndentationWidth(settings.indentOption.kind == IndentOption::Kind::tab ? 0
                                                                                           : settings.indentOption.count);
}

void SourceCodeEditorView::applyAppearanceColors()
{
    const bool dark = DynamicColor::isDark(palette());
    const EditorTheme &theme = m_settings.theme;
    m_lexer->applyTheme(theme, dark, m_settings.font);
    m_textView->setColor(theme.text.resolved(dark));
    m_textView->setCaretForegroundColor(theme.insertionPoint.resolved(dark));
    m_textView->setWhitespaceForegroundColor(theme.invisibles.resolved(dark));
    m_textView->setMarginsForegroundColor(theme.tokenColor(TokenClass::comment).resolved(dark));
}

void SourceCodeEditorView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyAppearanceColors();
}

void SourceCodeEditorView::flashMatchingBrace()
{
    const long caret = m_textView->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);
    // The bracket just before the caret (just typed or passed), else the one after it.
    for (const long position : {caret - 1, caret}) {
        if (position < 0 || position >= m_textView->length())
            continue;
        if (!isBracket(char(m_textView->SendScintilla(QsciScintillaBase::SCI_GETCHARAT, static_cast<unsigned long>(position)))))
            continue;
        const long match = m_textView->SendScintilla(QsciScintillaBase::SCI_BRACEMATCH, static_cast<unsigned long>(position), 0L);
        if (match < 0)
            return;
        m_textView->SendScintilla(QsciScintillaBase::SCI_BRACEHIGHLIGHT, static_cast<unsigned long>(position), match);
        m_braceFlash->start();
        return;
    }
}

void SourceCodeEditorView::updateLineNumberWidth()
{
    const int digits = std::max(3, int(QString::number(m_textView->lines()).size()));
    if (digits == m_lineNumberDigits)
        return;
    m_lineNumberDigits = digits;
    m_textView->setMarginWidth(lineNumberMargin, QString(digits + 1, u'0'));
}

void SourceCodeEditorView::restoreState()
{
    if (!m_editorState)
        return;
    const EditorState state = *m_editorState;
    const long length = m_textView->length();
    if (state.cursorPositions && !state.cursorPositions->isEmpty()) {
        const QList<qsizetype> &positions = *state.cursorPositions;
        m_textView->SendScintilla(QsciScintillaBase::SCI_SETSELECTION, std::min<long>(positions[0], length),
                                  std::min<long>(positions[0], length));
        for (qsizetype i = 1; i < positions.size(); ++i) {
            const long position = std::min<long>(positions[i], length);
            m_textView->SendScintilla(QsciScintillaBase::SCI_ADDSELECTION, position, position);
        }
    }
    if (state.scrollPosition) {
        m_textView->setFirstVisibleLine(state.scrollPosition->y());
        m_textView->SendScintilla(QsciScintillaBase::SCI_SETXOFFSET, state.scrollPosition->x());
    }
    if (state.findText)
        m_findPanel->setFindText(*state.findText);
    if (state.replaceText)
        m_findPanel->setReplaceText(*state.replaceText);
    if (state.findPanelVisible.value_or(false))
        m_findPanel->show();
}

void SourceCodeEditorView::recordState()
{
    // While loading, the view shows nothing of the file: the state waits for it.
    if (!m_editorState || m_loading || m_stateToRestore)
        return;
    QList<qsizetype> positions;
    const int count = int(m_textView->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONS));
    for (int i = 0; i < count; ++i)
        positions.append(m_textView->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONNCARET, i));
    m_editorState->cursorPositions = positions;
    m_editorState->scrollPosition =
        QPoint(int(m_textView->SendScintilla(QsciScintillaBase::SCI_GETXOFFSET)), m_textView->firstVisibleLine());
    m_editorState->findText = m_findPanel->findText();
    m_editorState->replaceText = m_findPanel->replaceText();
    m_editorState->findPanelVisible = !m_findPanel->isHidden();
}

} // namespace doveraz
