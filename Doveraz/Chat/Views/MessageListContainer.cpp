#include "Doveraz/Chat/Views/MessageListContainer.h"

#include "Doveraz/Chat/Views/MessageRow.h"

#include <algorithm>

#include <QCheckBox>
#include <QTextCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace doveraz {

namespace {

constexpr int statusLineLimit = 4;
constexpr int composerHeight = 64;

const QString thinkingText = QStringLiteral("Thinking\u2026");

QColor secondaryColor(const QPalette &palette)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.5f);
    return color;
}

QLabel *secondaryLabel(const QString &objectName, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryColor(palette));
    label->setPalette(palette);
    return label;
}

QFont scaledFont(QFont font, double factor)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

// The first lines of a status text; the rest is cut.
QString firstLines(const QString &text, int limit)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    return lines.size() <= limit ? text : lines.mid(0, limit).join(QLatin1Char('\n'));
}

} // namespace

bool operator==(const MessageListContainer::Inputs &a, const MessageListContainer::Inputs &b)
{
    return MessageListContainer::shownOf(a) == MessageListContainer::shownOf(b);
}

MessageListContainer::Shown MessageListContainer::shownOf(const Inputs &inputs)
{
    return {inputs.messages,
            inputs.composedMessage.get ? inputs.composedMessage.get() : QString(),
            inputs.autoFileSelectionEnabled.get ? inputs.autoFileSelectionEnabled.get() : false,
            inputs.autoFileSelectionDepth.get ? inputs.autoFileSelectionDepth.get() : 0,
            inputs.isProcessingAI,
            inputs.streamReasoningText};
}

MessageListContainer::MessageListContainer(Inputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("messageListContainer"));

    // Context header: the switch, and the depth while it is on.
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("contextHeader"));
    m_autoInclude = new QCheckBox(tr("Auto-include context"), header);
    m_autoInclude->setObjectName(QStringLiteral("autoIncludeContextToggle"));
    m_autoInclude->setFont(scaledFont(m_autoInclude->font(), 0.9));
    m_depthControl = new QWidget(header);
    m_depthControl->setObjectName(QStringLiteral("contextDepthControl"));
    m_depthCaption = secondaryLabel(QStringLiteral("contextDepthCaption"), QString(), m_depthControl);
    m_depthCaption->setFont(scaledFont(m_depthCaption->font(), 0.8));
    m_depthSlider = new QSlider(Qt::Horizontal, m_depthControl);
    m_depthSlider->setObjectName(QStringLiteral("contextDepthSlider"));
    m_depthSlider->setRange(minimumDepth, maximumDepth);
    m_depthSlider->setSingleStep(1);
    m_depthSlider->setPageStep(1);
    auto *depthLayout = new QVBoxLayout(m_depthControl);
    depthLayout->setContentsMargins(0, 0, 0, 0);
    depthLayout->setSpacing(4);
    depthLayout->addWidget(m_depthCaption);
    depthLayout->addWidget(m_depthSlider);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(14, 8, 14, 8);
    headerLayout->setSpacing(8);
    headerLayout->addWidget(m_autoInclude);
    headerLayout->addWidget(m_depthControl);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);

    // Transcript, or the empty state.
    m_transcriptPages = new QStackedWidget(this);
    auto *emptyState = secondaryLabel(QStringLiteral("noMessagesLabel"), tr("No messages yet"), m_transcriptPages);
    emptyState->setAlignment(Qt::AlignCenter);
    m_scrollArea = new QScrollArea(m_transcriptPages);
    m_scrollArea->setObjectName(QStringLiteral("messageTranscript"));
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *rowsWidget = new QWidget;
    rowsWidget->setObjectName(QStringLiteral("messageRows"));
    m_rowsLayout = new QVBoxLayout(rowsWidget);
    m_rowsLayout->setContentsMargins(8, 12, 8, 12);
    m_rowsLayout->setSpacing(8);
    m_rowsLayout->addStretch(1);
    m_scrollArea->setWidget(rowsWidget);
    m_transcriptPages->addWidget(emptyState);
    m_transcriptPages->addWidget(m_scrollArea);

    // The live status of the running request.
    m_banner = new QFrame(this);
    m_banner->setObjectName(QStringLiteral("aiProcessingView"));
    static_cast<QFrame *>(m_banner)->setFrameShape(QFrame::StyledPanel);
    m_banner->setAutoFillBackground(true);
    m_banner->setBackgroundRole(QPalette::Base);
    m_statusText = secondaryLabel(QStringLiteral("aiStatusText"), QString(), m_banner);
    m_statusText->setFont(scaledFont(m_statusText->font(), 0.85));
    m_statusText->setWordWrap(true);
    m_statusText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_statusText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_statusText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_cancelButton = new QPushButton(tr("Cancel"), m_banner);
    m_cancelButton->setObjectName(QStringLiteral("aiCancelButton"));
    m_cancelButton->setShortcut(QKeySequence(Qt::Key_Escape));
    auto *bannerLayout = new QHBoxLayout(m_banner);
    bannerLayout->setContentsMargins(8, 8, 8, 8);
    bannerLayout->setSpacing(8);
    bannerLayout->addWidget(m_statusText, 1, Qt::AlignTop);
    bannerLayout->addWidget(m_cancelButton, 0, Qt::AlignTop);

    // The composer: Return at the end of a non-blank text sends it.
    m_composer = new QPlainTextEdit(this);
    m_composer->setObjectName(QStringLiteral("messageComposer"));
    m_composer->setFixedHeight(composerHeight);
    m_composer->setTabChangesFocus(true);
    auto *hint = secondaryLabel(QStringLiteral("composerHint"), QStringLiteral("submit \u21a9"), this);
    hint->setFont(scaledFont(hint->font(), 0.85));
    hint->setAlignment(Qt::AlignRight);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(divider);
    layout->addWidget(m_transcriptPages, 1);
    auto *bannerMargins = new QVBoxLayout;
    bannerMargins->setContentsMargins(8, 0, 8, 6);
    bannerMargins->addWidget(m_banner);
    layout->addLayout(bannerMargins);
    auto *composerLayout = new QVBoxLayout;
    composerLayout->setContentsMargins(10, 8, 10, 8);
    composerLayout->setSpacing(2);
    composerLayout->addWidget(m_composer);
    composerLayout->addWidget(hint);
    layout->addLayout(composerLayout);

    connect(m_autoInclude, &QCheckBox::toggled, this, [this](bool on) {
        if (m_inputs.autoFileSelectionEnabled.set)
            m_inputs.autoFileSelectionEnabled.set(on);
        render(m_inputs);
    });
    connect(m_depthSlider, &QSlider::valueChanged, this, [this](int depth) {
        if (m_inputs.autoFileSelectionDepth.set)
            m_inputs.autoFileSelectionDepth.set(depth);
        render(m_inputs);
    });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] {
        if (const auto onCancel = m_inputs.onCancel)
            onCancel();
    });
    connect(m_composer, &QPlainTextEdit::textChanged, this, &MessageListContainer::composerTextChanged);

    m_shown = shownOf(m_inputs);
    apply();
}

bool MessageListContainer::render(Inputs inputs)
{
    const Shown previous = m_shown;
    m_inputs = std::move(inputs);
    m_shown = shownOf(m_inputs);
    if (m_shown == previous)
        return false;
    apply();
    // Follow the conversation: a new last message, or the model starting work.
    const bool newLast = !m_shown.messages.isEmpty()
        && (previous.messages.isEmpty() || previous.messages.last().id != m_shown.messages.last().id);
    const bool startedWork = m_shown.isProcessingAI && !previous.isProcessingAI && !m_shown.messages.isEmpty();
    if (newLast || startedWork)
        scrollToLastMessage();
    return true;
}

void MessageListContainer::apply()
{
    updateHeader();
    updateRows(m_shown.messages);
    updateBanner();
    m_composer->setEnabled(!m_shown.isProcessingAI);
    m_composer->setPlaceholderText(
        m_shown.autoFileSelectionEnabled
            ? tr("Ask a question or request a change (Auto-including %1 context files)...").arg(m_shown.autoFileSelectionDepth)
            : tr("Ask about the codebase, or request a change..."));
    syncComposer();
}

void MessageListContainer::updateHeader()
{
    const QSignalBlocker blockToggle(m_autoInclude);
    const QSignalBlocker blockSlider(m_depthSlider);
    m_autoInclude->setChecked(m_shown.autoFileSelectionEnabled);
    m_depthControl->setVisible(m_shown.autoFileSelectionEnabled);
    // The caption shows the stored depth even outside the slider's range.
    m_depthCaption->setText(tr("Context Depth: %1 files").arg(m_shown.autoFileSelectionDepth));
    m_depthSlider->setValue(std::clamp(m_shown.autoFileSelectionDepth, minimumDepth, maximumDepth));
}

void MessageListContainer::updateRows(const QList<Message> &messages)
{
    // The transcript only grows: rows of unchanged messages stay as they are.
    qsizetype kept = 0;
    while (kept < m_rows.size() && kept < messages.size() && m_rows[kept]->message() == messages[kept])
        ++kept;
    while (m_rows.size() > kept) {
        MessageRow *row = m_rows.takeLast();
        m_rowsLayout->removeWidget(row);
        row->hide();
        row->deleteLater(); // it may be running its own tap
    }
    for (qsizetype i = kept; i < messages.size(); ++i) {
        const Message &message = messages[i];
        auto *row = new MessageRow(message, m_inputs.onTapMessage ? m_inputs.onTapMessage(message) : TapAction());
        m_rowsLayout->insertWidget(int(i), row);
        m_rows.append(row);
    }
    m_transcriptPages->setCurrentIndex(messages.isEmpty() ? 0 : 1);
}

void MessageListContainer::updateBanner()
{
    m_banner->setVisible(m_shown.isProcessingAI);
    const QString text = m_shown.streamReasoningText.isEmpty() ? thinkingText : m_shown.streamReasoningText;
    m_statusText->setText(firstLines(text, statusLineLimit));
}

void MessageListContainer::syncComposer()
{
    // While the composer's own edit is being handled, its text is the newer one.
    if (m_inComposerEdit || !m_inputs.composedMessage.get)
        return;
    const QString text = m_inputs.composedMessage.get();
    if (m_composer->toPlainText() == text)
        return;
    m_syncingComposer = true;
    m_composer->setPlainText(text);
    m_composer->moveCursor(QTextCursor::End);
    m_syncingComposer = false;
}

void MessageListContainer::composerTextChanged()
{
    if (m_syncingComposer)
        return;
    const QString text = m_composer->toPlainText();
    m_inComposerEdit = true;
    if (m_inputs.composedMessage.set)
        m_inputs.composedMessage.set(text);
    if (text.endsWith(QLatin1Char('\n'))) {
        if (!text.trimmed().isEmpty()) {
            if (const auto onSend = m_inputs.onSend)
                onSend();
        } else if (m_inputs.composedMessage.set) {
            m_inputs.composedMessage.set(QString());
        }
    }
    m_inComposerEdit = false;
    if (!render(m_inputs))
        syncComposer();
}

void MessageListContainer::scrollToLastMessage()
{
    // After the new rows are laid out.
    QTimer::singleShot(0, this, [this] {
        if (m_rows.isEmpty())
            return;
        m_rowsLayout->activate();
        m_scrollArea->widget()->adjustSize();
        m_scrollArea->verticalScrollBar()->setValue(m_scrollArea->verticalScrollBar()->maximum());
    });
}

} // namespace doveraz
