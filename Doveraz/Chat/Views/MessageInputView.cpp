/*
 * Implements a text composer that grows with its content and keeps an editor in step with an
 * external binding. A user's edit runs through editorTextChanged(), which refits the height,
 * writes the text out, sends or clears on a trailing newline, and then reads the binding back.
 * Changes from outside arrive through setInputs() and syncEditor(). Two flags keep these
 * directions apart: m_syncing marks text the view puts into the editor itself, and m_inEdit marks
 * a user edit still being handed on. The event filter covers what text changes don't, namely focus
 * and a new wrapping width.
 */
#include "Doveraz/Chat/Views/MessageInputView.h"

#include "Platform/Defaults/UserDefaults.h"
#include "Platform/UI/TextStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace doveraz {

namespace {

// Used both to read the setting and to filter its change signal, so the label follows the same key
// in both places.
const QString selectedModelKey = QStringLiteral("LLMProvider.selected.model");
const QString defaultModel = QStringLiteral("gemini-3.1-pro-preview");
constexpr int insetLeading = 14;
constexpr int insetTrailing = 14;
constexpr int insetBottom = 14;
constexpr int editorPadding = 10;

QLabel *captionLabel(const QString &name, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setFont(textStyleFont(TextStyle::caption, label->font()));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The rounded box: text background, accent outline while the editor has focus.
class ComposerBox : public QWidget
{
public:
    explicit ComposerBox(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("composerBox"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        // A pen one unit wide is centred on its path, so the half-unit inset keeps the whole
        // outline inside the widget.
        box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), MessageInputView::cornerRadius,
                           MessageInputView::cornerRadius);
        painter.fillPath(box, palette().color(QPalette::Base));
        // Focus belongs to the child editor, and its change doesn't repaint this parent;
        // eventFilter() calls update() on the box for that.
        const auto *editor = findChild<QPlainTextEdit *>();
        const bool focused = editor && editor->hasFocus();
        painter.setPen(QPen(palette().color(focused ? QPalette::Highlight : QPalette::Mid), 1));
        painter.drawPath(box);
    }
};

} // namespace

MessageInputView::MessageInputView(Inputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_editor(nullptr)
{
    setObjectName(QStringLiteral("messageInputView"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    m_box = new ComposerBox(this);
    m_editor = new QPlainTextEdit(m_box);
    m_editor->setObjectName(QStringLiteral("messageComposer"));
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setTabChangesFocus(true);
    // Lets the rounded background painted by the box show through the editor.
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editor->installEventFilter(this);
    m_editor->viewport()->installEventFilter(this);
    // Our own placeholder over the editor, wrapped like the text beneath it
    // (the editor's own showed cut off on screen).
    m_placeholder = new QLabel(m_box);
    m_placeholder->setObjectName(QStringLiteral("composerPlaceholder"));
    m_placeholder->setTextFormat(Qt::PlainText);
    m_placeholder->setWordWrap(true);
    m_placeholder->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_placeholder->setForegroundRole(QPalette::PlaceholderText);
    // The label is created after the editor and so lies above it; clicks have to pass through to
    // place the cursor.
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_modelLabel = captionLabel(QStringLiteral("composerModelLabel"), QString(), m_box);
    // A hint, not a button: Return at the end of the text sends.
    m_hint = captionLabel(QStringLiteral("composerHint"), QStringLiteral("submit \u21a9"), m_box);

    auto *captions = new QHBoxLayout;
    // The layout already insets by editorPadding, so only the rest is added: 14 - 10 = 4 on each
    // side.
    captions->setContentsMargins(insetLeading - editorPadding, 0, insetTrailing - editorPadding, 0);
    captions->addWidget(m_modelLabel);
    captions->addStretch(1);
    captions->addWidget(m_hint);
    auto *boxLayout = new QVBoxLayout(m_box);
    boxLayout->setContentsMargins(editorPadding, editorPadding + 2, editorPadding, insetBottom / 2);
    boxLayout->setSpacing(2);
    boxLayout->addWidget(m_editor);
    boxLayout->addLayout(captions);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(style()->pixelMetric(QStyle::PM_LayoutLeftMargin), 8,
                               style()->pixelMetric(QStyle::PM_LayoutRightMargin), 8);
    layout->addWidget(m_box);

    connect(m_editor, &QPlainTextEdit::textChanged, this, &MessageInputView::editorTextChanged);
    // Passing this as the context ends the connection when the view is destroyed. The signal
    // reports later changes only, hence the direct updateModelLabel() call below.
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString &key) {
        if (key == selectedModelKey)
            updateModelLabel();
    });
    updateModelLabel();
    // The argument is a copy, so moving it back into m_inputs is sound. This first call fills in
    // the placeholder, the text and the height.
    setInputs(m_inputs);
}

QString MessageInputView::placeholderText(bool isAutoSelectEnabled, int autoSelectDepth)
{
    return isAutoSelectEnabled
               ? tr("Ask a question or request a change (Auto-including %1 context files)...").arg(autoSelectDepth)
               : tr("Ask about the codebase, or request a change...");
}

void MessageInputView::setInputs(Inputs inputs)
{
    m_inputs = std::move(inputs);
    m_placeholder->setText(placeholderText(m_inputs.isAutoSelectEnabled, m_inputs.autoSelectDepth));
    syncEditor();
    fitHeight();
}

void MessageInputView::updateModelLabel()
{
    // A missing or empty setting shows defaultModel; nothing is written back.
    const QVariant stored = UserDefaults::standard().value(selectedModelKey);
    m_modelLabel->setText(stored.isValid() && !stored.toString().isEmpty() ? stored.toString() : defaultModel);
}

void MessageInputView::syncEditor()
{
    // While the editor's own edit is being handled, its text is the newer one.
    if (m_inEdit || !m_inputs.composedMessage.get)
        return;
    const QString text = m_inputs.composedMessage.get();
    // Equal text is left alone because setPlainText() would reset the cursor and the undo history.
    if (m_editor->toPlainText() == text)
        return;
    // setPlainText() emits textChanged at once. The flag makes editorTextChanged() refit the
    // height without writing the same text back or sending it.
    m_syncing = true;
    m_editor->setPlainText(text);
    m_editor->moveCursor(QTextCursor::End);
    m_syncing = false;
}

void MessageInputView::editorTextChanged()
{
    fitHeight();
    if (m_syncing)
        return;
    const QString text = m_editor->toPlainText();
    // The callbacks below may lead back into setInputs(); until the flag is cleared, syncEditor()
    // then leaves the editor alone.
    m_inEdit = true;
    if (m_inputs.composedMessage.set)
        m_inputs.composedMessage.set(text);
    // "Hi\n" is written to the binding and then sent, while "\n" or "  \n" replaces the binding's
    // text with an empty string.
    if (text.endsWith(QLatin1Char('\n'))) {
        if (!text.trimmed().isEmpty()) {
            // Calls a copy, so the function stays alive even if the callback replaces m_inputs.
            if (const auto onSend = m_inputs.onSend)
                onSend();
        } else if (m_inputs.composedMessage.set) {
            m_inputs.composedMessage.set(QString());
        }
    }
    m_inEdit = false;
    if (const auto edited = m_inputs.edited)
        edited();
    // Now that m_inEdit is false, this brings the binding's final value into the editor, such as
    // text cleared while sending.
    syncEditor();
}

void MessageInputView::fitHeight()
{
    // The editor grows with its lines; the box stays within its bounds.
    const QFontMetrics metrics(m_editor->font());
    // Counts wrapped lines, not just paragraphs. A block with no lines laid out yet counts as one.
    int lines = 0;
    for (QTextBlock block = m_editor->document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    // While the text is empty the placeholder shows where the text begins,
    // wrapped at the text's width, and the box grows to show it whole.
    const bool empty = m_editor->document()->isEmpty();
    m_placeholder->setVisible(empty);
    if (empty) {
        const int margin = int(m_editor->document()->documentMargin());
        const int width = std::max(1, m_editor->viewport()->width() - 2 * margin);
        const int height = m_placeholder->heightForWidth(width);
        // The label is in no layout, so it is placed by hand at the point where the editor's text
        // starts: the box padding plus the document margin.
        m_placeholder->setGeometry(editorPadding + margin, editorPadding + 2 + margin, width, height);
        lines = std::max(lines, int(std::ceil(qreal(height) / metrics.lineSpacing())));
    }
    const QMargins margins = m_box->layout()->contentsMargins();
    const int captions = m_hint->sizeHint().height() + m_box->layout()->spacing();
    const int chrome = margins.top() + margins.bottom() + captions;
    const int wanted = lines * metrics.lineSpacing() + 2 * int(m_editor->document()->documentMargin()) + 2 * m_editor->frameWidth() + 2;
    // The lower bound applies to the editor alone, the upper one to the box including margins and
    // captions. If chrome is 35, the editor may reach 120 - 35 = 85. std::clamp needs ordered
    // bounds, so chrome must not exceed 98.
    const int editorHeight = std::clamp(wanted, minimumHeight, maximumHeight - chrome);
    m_editor->setVerticalScrollBarPolicy(wanted > editorHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    m_editor->setFixedHeight(editorHeight);
}

// Only a changed viewport width triggers a refit, since fitHeight() sets the height itself and
// would otherwise answer its own resize. Events are passed on to the base class, so the editor
// still receives them.
bool MessageInputView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_editor && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        m_box->update();
    // A new width wraps the text or the placeholder anew.
    if (watched == m_editor->viewport() && event->type() == QEvent::Resize
        && static_cast<QResizeEvent *>(event)->oldSize().width() != m_editor->viewport()->width())
        fitHeight();
    return QWidget::eventFilter(watched, event);
}

} // namespace doveraz
