/*
 * Shows a placeholder, a file's text editor or its git diff in one pane, with a floating button to
 * switch between the last two. New inputs arrive through render, which passes real changes to
 * updateContent; that pictures the old content, lets showContent swap the widgets and fades the
 * picture out. Edits go back through the text binding in the inputs. The editors made one after
 * another share the pane's editor state and completion coordinator. A spare editor is made ahead
 * in a separate turn, and an editor whose file gives way to another is destroyed in a later one.
 */
#include "Doveraz/Editor/LightweightCodeEditor.h"

#include "Doveraz/Chat/Engine/CodeDocument.h"
#include "Doveraz/Editor/AutoCompleteCoordinator.h"
#include "Doveraz/Editor/EmptyEditorPlaceholder.h"
#include "Doveraz/Editor/SourceCodeEditorView.h"
#include "Doveraz/Editor/SwiftQuery.h"
#include "Doveraz/Git/GitDiffFileView.h"
#include "Doveraz/Git/GitStore.h"
#include "Platform/UI/BufferedOpacityEffect.h"
#include "Platform/UI/SliceScheduler.h"
#include "Platform/UI/SymbolIcon.h"

#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace doveraz {

namespace {

constexpr double diffNumberGutterWidth = 56.0;
constexpr int togglePadding = 10;
constexpr double disabledToggleOpacity = 0.6;
constexpr int fadeDuration = 150; // milliseconds
const DynamicColor paneBackground{0xFFFFFF, 0x1E1F22};

// No store and a deleted store both give nullopt, so they compare equal; two stores on the same
// root do too.
std::optional<QUrl> storeRoot(const QPointer<GitStore> &store)
{
    if (!store)
        return std::nullopt;
    return store->rootURL();
}

} // namespace

// Both functions keep the bare pointer, so the document must outlive every call made through the
// binding.
LightweightCodeEditor::TextBinding LightweightCodeEditor::TextBinding::to(CodeDocument *document)
{
    return {[document] { return document->text; }, [document](const TextEdit &edit) { edit.applyTo(document->text); }};
}

// The text binding is left out because std::function objects cannot be compared. A text changed
// from outside therefore counts only when versionID changes with it.
bool operator==(const LightweightCodeEditor::Inputs &a, const LightweightCodeEditor::Inputs &b)
{
    return a.fileID == b.fileID && a.fileURL == b.fileURL && a.isFolder == b.isFolder
        && storeRoot(a.gitStore) == storeRoot(b.gitStore) && a.versionID == b.versionID
        && a.unshownFile == b.unshownFile;
}

LightweightCodeEditor::InitialState LightweightCodeEditor::InitialState::standard(const QPalette &palette)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(11);
    font.setWeight(QFont::Normal);
    return {EditorState{}, EditorTheme::standard(palette), font, IndentOption::spaces(4)};
}

LightweightCodeEditor::LightweightCodeEditor(Inputs inputs, InitialState initialState, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_editorState(std::move(initialState.editorState))
    , m_theme(std::move(initialState.theme))
    , m_font(initialState.font)
    , m_indentOption(initialState.indentOption)
    , m_coordinator(new AutoCompleteCoordinator(this))
{
    setObjectName(QStringLiteral("lightweightCodeEditor"));
    setAutoFillBackground(true);
    updateBackground();
    // The pane is there before the first file it shows: the highlighting's
    // queries are compiled meanwhile, off the GUI thread.
    SwiftQuery::compileAhead();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The pill that switches between editor and diff, in a frame that carries its shadow.
    m_toggleFrame = new QWidget(this);
    // The frame is a child of the pane but not in its layout: it floats over the content, and
    // placeToggle positions it by hand.
    m_toggleFrame->setObjectName(QStringLiteral("diffToggleFrame"));
    auto *frameLayout = new QHBoxLayout(m_toggleFrame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    m_toggle = new QToolButton(m_toggleFrame);
    m_toggle->setObjectName(QStringLiteral("diffToggleButton"));
    m_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toggle->setIconSize(QSize(12, 12));
    QFont label = m_toggle->font();
    label.setPointSizeF(12);
    label.setWeight(QFont::Medium);
    m_toggle->setFont(label);
    m_toggle->setStyleSheet(QStringLiteral(
        "QToolButton#diffToggleButton { padding: 6px 10px; border-radius: 13px;"
        " background: rgba(246, 246, 246, 0.85); border: 0.5px solid rgba(0, 0, 0, 0.1); }"
        " QToolButton#diffToggleButton:focus { border: 1.5px solid palette(highlight); }"));
    // A widget holds one graphics effect at a time, so the button takes the opacity and the frame
    // around it the shadow.
    m_toggle->setGraphicsEffect(new QGraphicsOpacityEffect(m_toggle));
    frameLayout->addWidget(m_toggle);
    auto *shadow = new QGraphicsDropShadowEffect(m_toggleFrame);
    shadow->setColor(QColor(0, 0, 0, 31));
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 1);
    m_toggleFrame->setGraphicsEffect(shadow);
    connect(m_toggle, &QToolButton::clicked, this, &LightweightCodeEditor::toggleDiff);

    updateContent();
    makeEditorAhead();
}

LightweightCodeEditor::~LightweightCodeEditor() = default;

void LightweightCodeEditor::render(Inputs inputs)
{
    if (inputs == m_inputs) {
        // The binding may be a new object for the same document; keep the latest.
        m_inputs.text = std::move(inputs.text);
        m_inputs.gitStore = inputs.gitStore;
        return;
    }
    // Compared before the move below overwrites the old ID. A new version of the same file leaves
    // the diff open if it was showing.
    const bool fileChanged = inputs.fileID != m_inputs.fileID;
    m_inputs = std::move(inputs);
    if (fileChanged)
        m_showDiff = false; // every newly opened file starts in the editor
    updateContent();
}

bool LightweightCodeEditor::diffAvailable() const
{
    return m_inputs.fileURL.has_value() && m_inputs.gitStore;
}

void LightweightCodeEditor::toggleDiff()
{
    if (!diffAvailable())
        return;
    m_showDiff = !m_showDiff;
    updateContent();
}

// Before the pane itself is on screen isVisible() is false for its children, so the first content
// appears without a fade.
QWidget *LightweightCodeEditor::visibleContent() const
{
    for (QWidget *content : {static_cast<QWidget *>(m_placeholder), static_cast<QWidget *>(m_diffView),
                             static_cast<QWidget *>(m_editor)}) {
        if (content && content->isVisible())
            return content;
    }
    return nullptr;
}

void LightweightCodeEditor::updateContent()
{
    // What was shown fades out over what replaces it.
    QWidget *before = visibleContent();
    // Taken before showContent, which may delete, hide or detach the widget; after that the
    // pointer is only compared, not followed.
    const QRect beforeGeometry = before ? before->geometry() : QRect();
    const QPixmap beforeImage = before ? before->grab() : QPixmap();
    showContent();
    if (before && visibleContent() != before)
        fadeOut(beforeImage, beforeGeometry);
    else if (before && before == m_editor && m_editorFileID != m_fadeEditorFileID)
        fadeOut(beforeImage, beforeGeometry);
    m_fadeEditorFileID = m_editorFileID;
}

void LightweightCodeEditor::fadeOut(const QPixmap &image, const QRect &geometry)
{
    // A sibling laid over the new content, outside the layout. Clicks go through it, so the new
    // content can be used while the fade runs.
    auto *overlay = new QLabel(this);
    overlay->setObjectName(QStringLiteral("contentFadeOverlay"));
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay->setPixmap(image);
    overlay->setGeometry(geometry);
    // Each frame blends the one picture again instead of drawing the label
    // into a new one.
    auto *opacity = new BufferedOpacityEffect(overlay);
    overlay->setGraphicsEffect(opacity);
    overlay->show();
    overlay->raise();
    m_toggleFrame->raise();
    auto *animation = new QPropertyAnimation(opacity, "opacity", overlay);
    animation->setDuration(fadeDuration);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    // The overlay owns its effect and animation, so deleting it ends all three, and fades that
    // overlap do not disturb each other. With InOutQuad the picture is at 0.875 opacity after a
    // quarter of the 150 ms and at 0.5 halfway.
    connect(animation, &QPropertyAnimation::finished, overlay, &QObject::deleteLater);
    animation->start();
}

void LightweightCodeEditor::showContent()
{
    auto *layout = static_cast<QVBoxLayout *>(this->layout());
    const bool hasFile = m_inputs.fileID.has_value() && !m_inputs.isFolder;

    if (!hasFile) {
        delete m_editor;
        m_editor = nullptr;
        // Clearing the IDs makes the same file build a new editor or diff view when it is selected
        // again.
        m_editorFileID.clear();
        delete m_diffView;
        m_diffView = nullptr;
        m_diffViewID.clear();
        if (!m_placeholder) {
            m_placeholder = new EmptyEditorPlaceholder(this);
            layout->addWidget(m_placeholder, 1);
        }
        m_placeholder->showFile(m_inputs.isFolder ? std::nullopt : m_inputs.unshownFile);
        m_placeholder->show();
        updateToggle();
        return;
    }
    delete m_placeholder;
    m_placeholder = nullptr;

    const QString fileID = *m_inputs.fileID;
    if (m_showDiff && diffAvailable()) {
        const QString diffID = QStringLiteral("diff-") + fileID;
        if (!m_diffView || m_diffViewID != diffID) {
            delete m_diffView;
            m_diffView = new GitDiffFileView(m_inputs.gitStore, *m_inputs.fileURL, true, diffNumberGutterWidth, this);
            m_diffViewID = diffID;
            layout->addWidget(m_diffView, 1);
        }
        m_diffView->show();
        // Hidden, not deleted: the same editor, with what it holds, is there for the way back from
        // the diff.
        if (m_editor)
            m_editor->hide();
    } else {
        delete m_diffView;
        m_diffView = nullptr;
        m_diffViewID.clear();
        const QString text = m_inputs.text.get ? m_inputs.text.get() : QString();
        // Each file gets an editor of its own. Going back from the diff finds the same ID and
        // keeps the one there is.
        if (!m_editor || m_editorFileID != fileID) {
            retireEditor();
            // The spare is already in the layout, since makeEditorAhead added it; only an editor
            // made here has to be added.
            if (m_editorAhead) {
                m_editor = std::exchange(m_editorAhead, nullptr);
                m_editor->takeText(text);
            } else {
                m_editor = new SourceCodeEditorView(text, editorSettings(), &m_editorState, m_coordinator, this);
                layout->addWidget(m_editor, 1);
            }
            m_editorFileID = fileID;
            m_editorVersionID = m_inputs.versionID;
            makeEditorAhead();
            // Connected after the text is handed over, so signals sent during that step are not
            // applied to the document as edits. The binding is looked up at each edit, which lets
            // render replace it without a new connection.
            connect(m_editor, &SourceCodeEditorView::textEdited, this, [this](const TextEdit &edit) {
                if (m_inputs.text.edit)
                    m_inputs.text.edit(edit);
            });
        } else if (m_editorVersionID != m_inputs.versionID) {
            // Same file, new version: the editor is kept and given the text anew. A version that
            // changes while the diff shows is noticed only on the way back to the editor.
            m_editor->replaceText(text);
            m_editorVersionID = m_inputs.versionID;
        }
        m_editor->show();
    }
    updateToggle();
}

SourceCodeEditorView::Settings LightweightCodeEditor::editorSettings() const
{
    return {m_theme, m_font, m_indentOption};
}

void LightweightCodeEditor::makeEditorAhead()
{
    // Making an editor holds the GUI thread for milliseconds: the next file's
    // is made in a turn of its own, and the turn that opens the file only
    // gives it the text.
    SliceScheduler::shared().postOnce(this, m_editorAheadPosted, [this] {
        // One spare at most: a second would overwrite the only pointer to the first.
        if (m_editorAhead)
            return;
        m_editorAhead = SourceCodeEditorView::ahead(editorSettings(), &m_editorState, m_coordinator, this);
        static_cast<QVBoxLayout *>(layout())->addWidget(m_editorAhead, 1);
    });
}

void LightweightCodeEditor::retireEditor()
{
    if (!m_editor)
        return;
    // Taken out of the pane at once (it edits nothing more, and no search
    // of the pane finds it), destroyed in a turn of its own: closing a large
    // text's editor takes as long as making the next one.
    SourceCodeEditorView *old = std::exchange(m_editor, nullptr);
    disconnect(old, nullptr, this, nullptr);
    old->hide();
    // Without a parent the editor is no longer freed by the pane, so the posted job or the
    // connection below must do it. That connection has the editor as its context and goes away
    // with it, so once the job has run, the pane's end does not delete it again.
    old->setParent(nullptr);
    SliceScheduler::shared().post(old, [old] { delete old; });
    // Or with the pane, if that goes first.
    connect(this, &QObject::destroyed, old, [old] { delete old; });
}

void LightweightCodeEditor::updateToggle()
{
    const bool visible = m_inputs.fileID.has_value() && !m_inputs.isFolder;
    m_toggleFrame->setVisible(visible);
    if (!visible)
        return;
    const bool available = diffAvailable();
    if (m_showDiff) {
        m_toggle->setIcon(symbolIcon(QStringLiteral("chevron.left")));
        m_toggle->setText(tr("Editor"));
        m_toggle->setToolTip(tr("Back to Editor"));
    } else {
        m_toggle->setIcon(symbolIcon(QStringLiteral("doc.text.magnifyingglass")));
        m_toggle->setText(tr("Diff"));
        m_toggle->setToolTip(available ? tr("View Git Diff") : tr("Diff unavailable"));
    }
    m_toggle->setEnabled(available);
    static_cast<QGraphicsOpacityEffect *>(m_toggle->graphicsEffect())
        ->setOpacity(available ? 1.0 : disabledToggleOpacity);
    // Icon and text may have changed the width, so the frame is sized and placed again; raising it
    // puts it above content made since.
    m_toggleFrame->adjustSize();
    placeToggle();
    m_toggleFrame->raise();
}

void LightweightCodeEditor::placeToggle()
{
    // A pane of 800 by 600 with a hint of 90 by 34 puts the frame at 700, 556.
    const QSize size = m_toggleFrame->sizeHint();
    m_toggleFrame->setGeometry(width() - size.width() - togglePadding, height() - size.height() - togglePadding,
                               size.width(), size.height());
}

void LightweightCodeEditor::updateBackground()
{
    // setPalette sends a PaletteChange straight away, which comes back through changeEvent; the
    // flag stops that from calling this again without end.
    QScopedValueRollback<bool> updating(m_updatingBackground, true);
    QPalette background = palette();
    background.setColor(QPalette::Window, paneBackground.resolved(DynamicColor::isDark(palette())));
    setPalette(background);
}

void LightweightCodeEditor::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !m_updatingBackground)
        updateBackground();
}

void LightweightCodeEditor::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeToggle();
}

} // namespace doveraz
