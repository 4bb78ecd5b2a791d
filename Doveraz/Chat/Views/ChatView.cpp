#include "Doveraz/Chat/Views/ChatView.h"

#include "Doveraz/Chat/Engine/ChatViewModel.h"
#include "Doveraz/Chat/Views/ChatMessagesPane.h"
#include "Doveraz/Chat/Views/ChatTextEditPane.h"
#include "Doveraz/Chat/Views/FileChooserSheet.h"
#include "Doveraz/Chat/Views/Message.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Tickets/AgileTicketService.h"
#include "Doveraz/Tickets/Board/ChatAgileTicketPane.h"
#include "Doveraz/Tickets/Create/CreateAgileTicketSheet.h"
#include "Doveraz/Tickets/Create/PendingAgileTicketSheet.h"
#include "Doveraz/Workspace/WorkspaceController.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/TextFile.h"
#include "Platform/Persistence/FetchDescriptor.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/UI/Divider.h"
#include "Platform/UI/ViewAnimation.h"
#include "Platform/UI/ViewEnvironment.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QFrame>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextEdit>
#include <QEasingCurve>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <functional>

namespace doveraz {

const QString ChatView::windowTitleText = QStringLiteral("Zuvaver Ezivud");
const QString ChatView::autoFileSelectionEnabledKey = QStringLiteral("autoFileSelectionEnabled");
const QString ChatView::autoFileSelectionDepthKey = QStringLiteral("autoFileSelectionDepth");
const QString ChatView::selectedModelKey = QStringLiteral("LLMProvider.selected.model");

namespace {

// One pane toggle: a small rounded rectangle, filled a little stronger and
// outlined while its pane is shown.
class PaneToggle : public QAbstractButton
{
public:
    PaneToggle(const QString &name, QSize labelSize, QWidget *parent)
        : QAbstractButton(parent)
        , m_labelSize(labelSize)
    {
        setObjectName(name);
        setCheckable(true);
        setChecked(true);
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(labelSize);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor primary = palette().color(QPalette::WindowText);
        const bool shown = isChecked();
        QPainterPath shape;
        shape.addRoundedRect(QRectF(QPointF(0.5, 0.5), QSizeF(m_labelSize) - QSizeF(1, 1)), 2, 2);
        QColor fill = primary;
        fill.setAlphaF(shown ? 0.25f : 0.2f);
        painter.fillPath(shape, fill);
        if (shown) {
            QColor outline = primary;
            outline.setAlphaF(0.8f);
            painter.setPen(QPen(outline, 1));
            painter.drawPath(shape);
        }
    }

private:
    QSize m_labelSize;
};

// A focused text field keeps the pane keys for its own moves.
bool isTextInput(const QWidget *widget)
{
    if (!widget)
        return false;
    return qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QTextEdit *>(widget)
        || qobject_cast<const QPlainTextEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget)
        || widget->inherits("QsciScintillaBase")
        || (widget->parentWidget() && widget->parentWidget()->inherits("QsciScintillaBase"));
}

bool isPaneKey(const QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    return modifiers == Qt::ControlModifier
        && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Left || event->key() == Qt::Key_Right);
}

} // namespace

ChatView::ChatView(WorkspaceController &workspace, QWidget *parent)
    : QWidget(parent)
    , m_workspace(&workspace)
    , m_viewModel(new ChatViewModel(this))
{
    setObjectName(QStringLiteral("chatView"));
    setWindowTitle(windowTitleText);
    ViewEnvironment::setValue(this, ViewEnvironment::modelContextKey, &workspace.modelContext());
    followSelectedModelSetting();
    m_documentFileURL = workspace.codeDocument().fileURL;

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildToolbar(layout);

    m_content = new QVBoxLayout;
    m_content->setSpacing(0);
    layout->addLayout(m_content, 1);

    const ChatViewModelContext context = makeViewModelContext();
    m_renderedProject = context.project;
    m_ticketPane = new ChatAgileTicketPane(m_viewModel, boardInputs(context), this);
    m_content->addWidget(m_ticketPane);
    m_boardDivider = horizontalDivider(this);
    m_boardDivider->setObjectName(QStringLiteral("boardDivider"));
    m_content->addWidget(m_boardDivider);

    m_lowerRow = new QWidget(this);
    m_lowerRow->setObjectName(QStringLiteral("lowerRow"));
    m_lowerLayout = new QHBoxLayout(m_lowerRow);
    m_lowerLayout->setContentsMargins(0, 0, 0, 0);
    m_lowerLayout->setSpacing(0);
    m_chatPane = new ChatMessagesPane(m_viewModel, chatInputs(context), m_lowerRow);
    m_lowerLayout->addWidget(m_chatPane);
    m_rowDivider = verticalDivider(m_lowerRow);
    m_rowDivider->setObjectName(QStringLiteral("paneDivider"));
    m_lowerLayout->addWidget(m_rowDivider);
    m_editorPane = new ChatTextEditPane(editorInputs(), m_lowerRow);
    m_lowerLayout->addWidget(m_editorPane);
    m_content->addWidget(m_lowerRow);
    // Takes the height while every pane is hidden.
    m_content->addStretch(0);

    updateArrangement();

    auto render = [this] { renderPanes(); };
    connect(m_workspace, &WorkspaceController::vectorIndexChanged, this, render);
    connect(m_workspace, &WorkspaceController::projectRootURLChanged, this, render);
    connect(m_workspace, &WorkspaceController::currentProjectChanged, this, render);
    connect(m_workspace, &WorkspaceController::projectCompilersChanged, this, render);
    connect(m_workspace, &WorkspaceController::gitStoreChanged, this, render);
    connect(m_workspace, &WorkspaceController::selectedModelIDChanged, this, render);
    connect(m_workspace, &WorkspaceController::codeDocumentChanged, this, &ChatView::documentChanged);
    connect(&workspace.modelContext(), &ModelContext::storeDidChange, this, &ChatView::storeChanged);
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString &key) {
        if (key == selectedModelKey)
            followSelectedModelSetting();
    });

    connect(m_viewModel, &ChatViewModel::showingFilePickerChanged, this, &ChatView::presentFileChooser);
    connect(m_viewModel, &ChatViewModel::semanticHitsChanged, this, [this] {
        if (m_fileChooser)
            m_fileChooser->render();
    });
    connect(m_viewModel, &ChatViewModel::fileSelectionChanged, this, [this] {
        if (m_fileChooser)
            m_fileChooser->render();
    });
    connect(m_viewModel, &ChatViewModel::showingPendingTicketsSheetChanged, this,
            &ChatView::presentPendingTicketsSheet);
}

ChatView::~ChatView()
{
    NotificationCenter::defaultCenter().removeObserver(m_autoEnqueueObserver);
}

// ---- lookups -------------------------------------------------------------------

Project *ChatView::currentProject(ModelContext &context, const std::optional<QUrl> &projectRootURL)
{
    FetchDescriptor descriptor;
    descriptor.fetchLimit = 1;
    if (projectRootURL)
        descriptor.predicate = Predicate::field(QStringLiteral("urlString")) == urlString(*projectRootURL);
    try {
        const QList<Project *> found = context.fetch<Project>(descriptor);
        return found.isEmpty() ? nullptr : found.first();
    } catch (const std::exception &error) {
        Console::line(QStringLiteral("Failed to fetch projects: ") + describe(error));
        return nullptr;
    }
}

Project *ChatView::currentProject() const
{
    return currentProject(m_workspace->modelContext(), m_workspace->projectRootURL());
}

AgileTicket *ChatView::ticket(const Project *project, const QUuid &id)
{
    // The relationship, not a fetch: the merge announces a ticket before it saves it.
    if (!project)
        return nullptr;
    const QList<AgileTicket *> tickets = project->tickets();
    for (AgileTicket *candidate : tickets) {
        if (candidate && candidate->id() == id)
            return candidate;
    }
    return nullptr;
}

ChatViewModelContext ChatView::makeViewModelContext() const
{
    ChatViewModelContext context = m_workspace->chatContext();
    context.project = currentProject();
    return context;
}

// ---- rendering -----------------------------------------------------------------

void ChatView::renderPanes()
{
    const ChatViewModelContext context = makeViewModelContext();
    m_renderedProject = context.project;
    m_ticketPane->setInputs(boardInputs(context));
    m_chatPane->setInputs(chatInputs(context));
    m_editorPane->setInputs(editorInputs());
}

ChatAgileTicketPane::Inputs ChatView::boardInputs(const ChatViewModelContext &context) const
{
    ChatAgileTicketPane::Inputs board;
    board.vectorIndex = m_workspace->vectorIndex();
    board.fileMap = m_workspace->vectorMap();
    board.project = context.project;
    board.viewModelContext = context;
    board.layoutMode = m_layoutMode;
    board.fullWidth = true;
    return board;
}

ChatMessagesPane::Inputs ChatView::chatInputs(const ChatViewModelContext &context)
{
    ChatMessagesPane::Inputs chat;
    UserDefaults *defaults = &UserDefaults::standard();
    chat.autoFileSelectionEnabled = {[defaults] { return defaults->boolValue(autoFileSelectionEnabledKey, false); },
                                     [defaults](const bool &on) { defaults->setValue(autoFileSelectionEnabledKey, on); }};
    chat.autoFileSelectionDepth = {
        [defaults] { return defaults->intValue(autoFileSelectionDepthKey, defaultAutoFileSelectionDepth); },
        [defaults](const int &depth) { defaults->setValue(autoFileSelectionDepthKey, depth); }};
    chat.selectedFileURL = {[this] { return m_selectedFileURL; },
                            [this](const std::optional<QUrl> &url) { setSelectedFileURL(url); }};
    chat.viewModelContext = context;
    chat.projectRootURL = m_workspace->projectRootURL();
    chat.fileMap = m_workspace->vectorMap();
    QPointer<WorkspaceController> workspace(m_workspace);
    chat.onSelectFile = [workspace](const QUrl &url) {
        if (workspace)
            workspace->selectFromChat(url);
    };
    chat.promptCreateTicket = [this](const QString &text) { promptCreateTicket(text); };
    return chat;
}

ChatTextEditPane::Inputs ChatView::editorInputs() const
{
    ChatTextEditPane::Inputs editor;
    WorkspaceController *workspace = m_workspace;
    editor.document.get = [workspace]() -> const CodeDocument & { return workspace->codeDocument(); };
    editor.document.editText = [workspace](const TextEdit &edit) { workspace->editDocumentText(edit); };
    editor.document.unshownFile = [workspace] { return workspace->unshownFile(); };
    editor.gitStore = m_workspace->gitStore();
    editor.selectedFileURL = m_selectedFileURL;
    return editor;
}

void ChatView::documentChanged()
{
    const std::optional<QUrl> fileURL = m_workspace->codeDocument().fileURL;
    if (fileURL == m_documentFileURL) {
        // Typing or a new version: the editor's equality decides.
        m_editorPane->render();
        return;
    }
    m_documentFileURL = fileURL;
    renderPanes();
    syncSelectedFileURL(fileURL);
}

void ChatView::storeChanged()
{
    // A project record saved for the root (or removed) changes what the panes get.
    if (currentProject() != m_renderedProject)
        renderPanes();
}

void ChatView::followSelectedModelSetting()
{
    const QString model = UserDefaults::standard().stringValue(selectedModelKey);
    if (!model.isEmpty())
        m_workspace->setSelectedModelID(model);
}

// ---- arrangement and toggles ---------------------------------------------------

void ChatView::buildToolbar(QVBoxLayout *layout)
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("chatToolbar"));
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(0, 4, 0, 4);
    barLayout->addStretch(1);

    m_toggles = new QWidget(bar);
    m_toggles->setObjectName(QStringLiteral("paneToggles"));
    auto *cluster = new QVBoxLayout(m_toggles);
    cluster->setContentsMargins(13, 0, 13, 0);
    cluster->setSpacing(4);
    cluster->setAlignment(Qt::AlignCenter);
    m_ticketsToggle = new PaneToggle(QStringLiteral("ticketsToggle"), QSize(22, 8), m_toggles);
    cluster->addWidget(m_ticketsToggle, 0, Qt::AlignCenter);
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    m_chatToggle = new PaneToggle(QStringLiteral("chatToggle"), QSize(9, 8), m_toggles);
    m_editorToggle = new PaneToggle(QStringLiteral("editorToggle"), QSize(9, 8), m_toggles);
    row->addWidget(m_chatToggle);
    row->addWidget(m_editorToggle);
    cluster->addLayout(row);
    m_toggles->setFixedHeight(24);
    barLayout->addWidget(m_toggles);
    layout->addWidget(bar);

    // The buttons' checked state is the pane's flag; a click flips it through the setter.
    connect(m_ticketsToggle, &QAbstractButton::clicked, this, [this] { setShowTicketPane(!m_showTicketPane); });
    connect(m_chatToggle, &QAbstractButton::clicked, this, [this] { setShowChatPane(!m_showChatPane); });
    connect(m_editorToggle, &QAbstractButton::clicked, this, [this] { setShowEditorPane(!m_showEditorPane); });

    // In a text field each of the three keys is the field's own (a word move,
    // a line scroll), as if no shortcut were set: the field claims it before
    // the shortcut sees it (eventFilter).
    const auto addPaneShortcut = [this](Qt::Key key, std::function<void()> toggle) {
        auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, std::move(toggle));
    };
    qApp->installEventFilter(this);
    addPaneShortcut(Qt::Key_Up, [this] { setShowTicketPane(!m_showTicketPane); });
    addPaneShortcut(Qt::Key_Left, [this] { setShowChatPane(!m_showChatPane); });
    addPaneShortcut(Qt::Key_Right, [this] { setShowEditorPane(!m_showEditorPane); });
    updateToggles();
}

bool ChatView::eventFilter(QObject *watched, QEvent *event)
{
    // Accepting the override hands the key to the field as a plain key press;
    // the field's sheets are windows of their own, so they count too.
    if (event->type() == QEvent::ShortcutOverride && watched->isWidgetType()
        && isPaneKey(static_cast<QKeyEvent *>(event))) {
        auto *widget = static_cast<QWidget *>(watched);
        if (isTextInput(widget)) {
            for (QWidget *up = widget; up; up = up->parentWidget()) {
                if (up == this) {
                    event->accept();
                    return true;
                }
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ChatView::setShowTicketPane(bool show)
{
    m_showTicketPane = show;
    arrangePanes();
}

void ChatView::setShowChatPane(bool show)
{
    m_showChatPane = show;
    arrangePanes();
}

void ChatView::setShowEditorPane(bool show)
{
    m_showEditorPane = show;
    arrangePanes();
}

ChatView::PaneExtents ChatView::paneExtents() const
{
    PaneExtents extents;
    extents.board = !m_ticketPane->isHidden();
    extents.lowerRow = !m_lowerRow->isHidden();
    extents.chat = !m_chatPane->isHidden();
    extents.editor = !m_editorPane->isHidden();
    extents.boardHeight = extents.board ? m_ticketPane->height() : 0;
    extents.lowerRowHeight = extents.lowerRow ? m_lowerRow->height() : 0;
    extents.chatWidth = extents.chat ? m_chatPane->width() : 0;
    extents.editorWidth = extents.editor ? m_editorPane->width() : 0;
    return extents;
}

void ChatView::arrangePanes()
{
    // From where the panes stand now, also halfway through an earlier animation.
    const PaneExtents from = paneExtents();
    if (m_paneAnimation) {
        m_paneAnimation->disconnect(this);
        m_paneAnimation->stop();
        m_paneAnimation->deleteLater();
        m_paneAnimation = nullptr;
    }
    updateArrangement();
    if (!ViewAnimation::enabled() || !isVisible()) {
        emit panesArranged();
        return;
    }
    // Where they end: the final arrangement laid out at once (nothing is
    // drawn before the start of the animation puts them back).
    layout()->activate();
    m_lowerLayout->activate();
    const PaneExtents to = paneExtents();
    const bool vertical = from.board != to.board || from.lowerRow != to.lowerRow;
    const bool horizontal = from.lowerRow && to.lowerRow && (from.chat != to.chat || from.editor != to.editor);
    if (!vertical && !horizontal) {
        emit panesArranged();
        return;
    }

    // Meanwhile every pane shown at either end shows, each of the two on a
    // moving axis held at its share; the final limits come back at the end.
    m_ticketPane->setVisible(from.board || to.board);
    m_lowerRow->setVisible(from.lowerRow || to.lowerRow);
    m_chatPane->setVisible(from.chat || to.chat);
    m_editorPane->setVisible(from.editor || to.editor);
    const auto hold = [](QWidget *pane, Qt::Orientation axis, int extent) {
        if (axis == Qt::Vertical) {
            pane->setMinimumHeight(extent);
            pane->setMaximumHeight(extent);
        } else {
            pane->setMinimumWidth(extent);
            pane->setMaximumWidth(extent);
        }
    };
    const auto step = [this, from, to, vertical, horizontal, hold](qreal t) {
        const auto between = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
        if (vertical) {
            hold(m_ticketPane, Qt::Vertical, between(from.boardHeight, to.boardHeight));
            hold(m_lowerRow, Qt::Vertical, between(from.lowerRowHeight, to.lowerRowHeight));
        }
        if (horizontal) {
            hold(m_chatPane, Qt::Horizontal, between(from.chatWidth, to.chatWidth));
            hold(m_editorPane, Qt::Horizontal, between(from.editorWidth, to.editorWidth));
        }
    };
    step(0);
    m_paneAnimation = new QVariantAnimation(this);
    m_paneAnimation->setObjectName(QStringLiteral("paneAnimation"));
    m_paneAnimation->setDuration(paneAnimationMs);
    m_paneAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    m_paneAnimation->setStartValue(0.0);
    m_paneAnimation->setEndValue(1.0);
    connect(m_paneAnimation, &QVariantAnimation::valueChanged, this,
            [step](const QVariant &value) { step(value.toReal()); });
    connect(m_paneAnimation, &QVariantAnimation::finished, this, [this] {
        m_paneAnimation->deleteLater();
        m_paneAnimation = nullptr;
        updateArrangement();
        emit panesArranged();
    });
    m_paneAnimation->start();
}

void ChatView::updateArrangement()
{
    const bool lowerRow = m_showChatPane || m_showEditorPane;
    // Shown and hidden, never rebuilt: the board keeps its service and polling.
    m_ticketPane->setVisible(m_showTicketPane);
    m_boardDivider->setVisible(m_showTicketPane && lowerRow);
    m_lowerRow->setVisible(lowerRow);
    m_ticketPane->setMinimumHeight(lowerRow ? boardMinimumHeight : 0);
    m_ticketPane->setMaximumHeight(QWIDGETSIZE_MAX);
    m_lowerRow->setMinimumHeight(0);
    m_lowerRow->setMaximumHeight(QWIDGETSIZE_MAX);
    m_content->setStretchFactor(m_ticketPane, lowerRow ? 0 : 1);
    m_content->setStretchFactor(m_lowerRow, 1);

    m_chatPane->setVisible(m_showChatPane);
    m_rowDivider->setVisible(m_showChatPane && m_showEditorPane);
    m_editorPane->setVisible(m_showEditorPane);
    if (m_showEditorPane) {
        m_chatPane->setMinimumWidth(chatMinimumWidth);
        m_chatPane->setMaximumWidth(chatMaximumWidth);
    } else {
        m_chatPane->setMinimumWidth(0);
        m_chatPane->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    m_editorPane->setMinimumWidth(0);
    m_editorPane->setMaximumWidth(QWIDGETSIZE_MAX);
    m_lowerLayout->setStretchFactor(m_chatPane, m_showEditorPane ? 0 : 1);
    m_lowerLayout->setStretchFactor(m_editorPane, 1);
    updateToggles();
}

void ChatView::updateToggles()
{
    const auto apply = [](QAbstractButton *button, bool shown, const QString &pane, const QString &key) {
        button->setChecked(shown);
        button->setToolTip((shown ? QStringLiteral("Hide ") : QStringLiteral("Show ")) + pane
                           + QStringLiteral(" (Ctrl+") + key + QLatin1Char(')'));
        button->update();
    };
    apply(m_ticketsToggle, m_showTicketPane, QStringLiteral("Tickets"), QStringLiteral("↑"));
    apply(m_chatToggle, m_showChatPane, QStringLiteral("Chat"), QStringLiteral("←"));
    apply(m_editorToggle, m_showEditorPane, QStringLiteral("Editor"), QStringLiteral("→"));
}

// ---- selected file and document ------------------------------------------------

void ChatView::setSelectedFileURL(const std::optional<QUrl> &url)
{
    if (url == m_selectedFileURL)
        return;
    m_selectedFileURL = url;
    m_editorPane->setInputs(editorInputs());
    loadSelectedFile(url);
}

void ChatView::loadSelectedFile(const std::optional<QUrl> &url)
{
    if (!url || ChatTextEditPane::isFolder(url))
        return;
    // Only into a document already bound to this file: while it still names
    // another one, the workspace's own load brings this file in, and writing
    // now would put this text into the other file at its next save.
    const CodeDocument &document = m_workspace->codeDocument();
    if (document.fileURL != *url || m_workspace->isDirty())
        return;
    const quint64 generation = ++m_loadGeneration;
    const QString path = url->toLocalFile();
    auto *watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, generation, url] {
        watcher->deleteLater();
        const QString text = watcher->result();
        const CodeDocument &current = m_workspace->codeDocument();
        // A later selection, another file or the user's typing meanwhile wins.
        if (text.isNull() || generation != m_loadGeneration || current.fileURL != *url || m_workspace->isDirty())
            return;
        ChatViewModelContext context = m_workspace->chatContext();
        context.updateDocument(*url, text, QUuid::createUuid());
    });
    watcher->setFuture(QtConcurrent::run([path] {
        try {
            return readTextFile(path);
        } catch (...) {
            // Unreadable or no text: the document stays as it is.
            return QString();
        }
    }));
}

void ChatView::syncSelectedFileURL(const std::optional<QUrl> &url)
{
    if (url != m_selectedFileURL)
        setSelectedFileURL(url);
}

// ---- auto-enqueue ----------------------------------------------------------------

void ChatView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_autoEnqueueObserver.isValid())
        return;
    m_autoEnqueueObserver = NotificationCenter::defaultCenter().addObserver(
        AgileTicketService::didAutoEnqueueTicket, this,
        [this](const QVariantMap &userInfo) { handleAutoEnqueuedTicket(userInfo); });
}

void ChatView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A hide of the window itself ends the subscription, not a minimised one.
    if (isVisible())
        return;
    NotificationCenter::defaultCenter().removeObserver(m_autoEnqueueObserver);
    m_autoEnqueueObserver = {};
}

void ChatView::handleAutoEnqueuedTicket(const QVariantMap &userInfo)
{
    const QVariant object = userInfo.value(QStringLiteral("object"));
    if (object.metaType() != QMetaType::fromType<QUuid>())
        return;
    const QUuid id = object.value<QUuid>();
    // Only the open project's tickets: another project's files are not in
    // this window's context, and its edits must not run here.
    AgileTicket *found = ticket(currentProject(), id);
    if (!found)
        return;
    for (const AgileTicket *queued : m_viewModel->ticketQueue()) {
        if (queued && queued->id() == id)
            return;
    }
    if (m_viewModel->activeTicketID() == id)
        return;
    m_viewModel->enqueueTicket(found, makeViewModelContext());
}

// ---- sheets ----------------------------------------------------------------------

void ChatView::presentFileChooser()
{
    if (!m_viewModel->showingFilePicker()) {
        FileChooserSheet::endPresentation(m_fileChooser);
        return;
    }
    if (m_fileChooser)
        return;
    QPointer<ChatViewModel> engine(m_viewModel);
    FileChooserSheet *sheet = FileChooserSheet::present(m_fileChooser, this, [this, engine] {
        FileChooserSheet::Inputs inputs;
        inputs.hits = {[engine] { return engine ? engine->semanticHits() : QList<FileChooserSheet::Hit>(); },
                       [](const QList<FileChooserSheet::Hit> &) {}};
        inputs.selection = {[engine] { return engine ? engine->fileSelection() : QSet<QUrl>(); },
                            [engine](const QSet<QUrl> &selection) {
                                if (engine)
                                    engine->setFileSelection(selection);
                            }};
        inputs.onConfirm = [this] {
            m_viewModel->setShowingFilePicker(false);
            const QList<QUrl> files = m_viewModel->fileSelection().values();
            m_viewModel->confirmFileSelection(files, makeViewModelContext());
        };
        inputs.onCancel = [this] { m_viewModel->setShowingFilePicker(false); };
        return inputs;
    });
    // Closed from outside (the window manager): the engine's flag follows.
    connect(sheet, &QDialog::finished, this, [engine] {
        if (engine && engine->showingFilePicker())
            engine->setShowingFilePicker(false);
    });
}

void ChatView::presentSheet(QDialog *sheet, std::function<void()> onFinished)
{
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Closed from outside (Escape, the window manager): the engine's flag follows.
    if (onFinished)
        connect(sheet, &QDialog::finished, this, std::move(onFinished));
    sheet->open();
}

void ChatView::promptCreateTicket(const QString &text)
{
    m_ticketDraft = TicketDraft::make(text);
    presentCreateTicketSheet();
}

void ChatView::presentCreateTicketSheet()
{
    // A new draft is a new sheet.
    if (m_createTicketSheet) {
        m_createTicketSheet->disconnect(this);
        m_createTicketSheet->done(QDialog::Rejected);
    }
    if (!m_ticketDraft)
        return;
    auto *service = new AgileTicketService(m_workspace->modelContext());
    CreateAgileTicketSheet::Inputs inputs;
    inputs.vectorIndex = m_workspace->vectorIndex();
    inputs.fileMap = m_workspace->vectorMap();
    inputs.initialSummary = m_ticketDraft->summary;
    inputs.service = service;
    inputs.project = currentProject();
    inputs.onCreate = [this](AgileTicket *created) { ticketCreatedFromDraft(created); };
    inputs.onCancel = [this] {
        m_ticketDraft.reset();
        closeCreateTicketSheet();
    };
    auto *sheet = new CreateAgileTicketSheet(std::move(inputs), this);
    // The service lives as long as the sheet and never polls.
    service->setParent(sheet);
    m_createTicketSheet = sheet;
    presentSheet(sheet, {});
}

void ChatView::closeCreateTicketSheet()
{
    if (!m_createTicketSheet)
        return;
    QDialog *sheet = m_createTicketSheet;
    m_createTicketSheet.clear();
    sheet->done(QDialog::Accepted);
}

void ChatView::ticketCreatedFromDraft(AgileTicket *created)
{
    if (created) {
        postNotice(createdFromMessageNotice(created->title()));
        m_viewModel->setLastCreatedTicket(created);
    }
    m_ticketDraft.reset();
    closeCreateTicketSheet();
}

void ChatView::presentPendingTicketsSheet()
{
    if (!m_viewModel->showingPendingTicketsSheet()) {
        if (m_pendingTicketsSheet)
            m_pendingTicketsSheet->done(QDialog::Rejected);
        return;
    }
    if (m_pendingTicketsSheet)
        return;
    auto *service = new AgileTicketService(m_workspace->modelContext());
    auto *sheet = new PendingAgileTicketSheet(
        m_viewModel->pendingSuggestedTickets(), currentProject(), service,
        [this](const QList<AgileTicket *> &created) { ticketsCreatedFromSuggestions(created); }, [] {}, this);
    service->setParent(sheet);
    m_pendingTicketsSheet = sheet;
    presentSheet(sheet, [engine = QPointer<ChatViewModel>(m_viewModel)] {
        if (engine && engine->showingPendingTicketsSheet())
            engine->setShowingPendingTicketsSheet(false);
    });
}

void ChatView::ticketsCreatedFromSuggestions(const QList<AgileTicket *> &tickets)
{
    // Each ticket is handed to the board on its own, so every one of them is
    // filed (the board sees each value of the last-created ticket as it is set).
    for (AgileTicket *created : tickets) {
        if (!created)
            continue;
        postNotice(createdFromSuggestionNotice(created->title()));
        m_viewModel->setLastCreatedTicket(created);
    }
}

QString ChatView::createdFromMessageNotice(const QString &title)
{
    return QStringLiteral("Created ticket '") + title + QStringLiteral("' from message.");
}

QString ChatView::createdFromSuggestionNotice(const QString &title)
{
    return QStringLiteral("Created ticket '") + title + QStringLiteral("' from suggestion.");
}

void ChatView::postNotice(const QString &text)
{
    m_viewModel->appendMessage(Message::text(false, text));
}

} // namespace doveraz
