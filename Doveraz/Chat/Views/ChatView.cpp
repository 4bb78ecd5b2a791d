#include "Doveraz/Chat/Views/ChatView.h"

#include "Doveraz/Chat/Engine/ChatViewModel.h"
#include "Doveraz/Chat/Views/ChatMessagesPane.h"
#include "Doveraz/Chat/Views/ChatSheetPresenter.h"
#include "Doveraz/Chat/Views/ChatTextEditPane.h"
#include "Doveraz/Chat/Views/MarkdownBuildQueue.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Tickets/AgileTicketService.h"
#include "Doveraz/Tickets/Board/ChatAgileTicketPane.h"
#include "Doveraz/Tickets/Create/CreateAgileTicketSheet.h"
#include "Doveraz/Tickets/Create/PendingAgileTicketSheet.h"
#include "Doveraz/Tickets/TicketChangeLedger.h"
#include "Doveraz/Workspace/WorkspaceController.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Persistence/FetchDescriptor.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/UI/ViewEnvironment.h"

#include <QAbstractButton>
#include <QScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextEdit>
#include <QVBoxLayout>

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

ChatView::ChatView(WorkspaceController &workspace, TicketChangeLedger &ticketLedger, QWidget *parent)
    : QWidget(parent)
    , m_workspace(&workspace)
    , m_ticketLedger(&ticketLedger)
    , m_viewModel(new ChatViewModel(this))
{
    setObjectName(QStringLiteral("chatView"));
    setWindowTitle(windowTitleText);
    ViewEnvironment::setValue(this, ViewEnvironment::modelContextKey, &workspace.modelContext());
    ViewEnvironment::setValue(this, TicketChangeLedger::environmentKey, &ticketLedger);
    // The window's texts, its sheets' included, build on a budget of their own.
    MarkdownBuildQueue::provide(this);
    followSelectedModelSetting();
    m_documentFileURL = workspace.codeDocument().fileURL;

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildToolbar(layout);

    auto *content = new QVBoxLayout;
    content->setSpacing(0);
    layout->addLayout(content, 1);

    const ChatViewModelContext context = makeViewModelContext();
    m_renderedProject = context.project;
    m_panes = new ChatPaneArrangement(
        this, content,
        [this, &context](QWidget *parent) {
            return m_ticketPane = new ChatAgileTicketPane(m_viewModel, boardInputs(context), parent);
        },
        [this, &context](QWidget *parent) {
            return m_chatPane = new ChatMessagesPane(m_viewModel, chatInputs(context), parent);
        },
        [this](QWidget *parent) { return m_editorPane = new ChatTextEditPane(editorInputs(), parent); });
    connect(m_panes, &ChatPaneArrangement::arrangementUpdated, this, &ChatView::updateToggles);
    connect(m_panes, &ChatPaneArrangement::panesArranged, this, &ChatView::panesArranged);
    updateToggles();
    m_sheets = new ChatSheetPresenter(m_viewModel, this, [this] { return makeViewModelContext(); });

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

    connect(m_viewModel, &ChatViewModel::showingPendingTicketsSheetChanged, this,
            &ChatView::presentPendingTicketsSheet);
}

ChatView::~ChatView()
{
    NotificationCenter::defaultCenter().removeObserver(m_autoEnqueueObserver);
    // The engine goes with the window (its files are put back as it goes):
    // nothing would carry out its tickets any more, so they leave the Work
    // Queue of every window on the project.
    if (m_ticketLedger)
        AgileTicketService::returnToBacklog(*m_ticketLedger, m_viewModel->unfinishedTickets());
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
    connect(m_ticketsToggle, &QAbstractButton::clicked, this, [this] { setShowTicketPane(!showTicketPane()); });
    connect(m_chatToggle, &QAbstractButton::clicked, this, [this] { setShowChatPane(!showChatPane()); });
    connect(m_editorToggle, &QAbstractButton::clicked, this, [this] { setShowEditorPane(!showEditorPane()); });

    // In a text field each of the three keys is the field's own (a word move,
    // a line scroll), as if no shortcut were set: the field claims it before
    // the shortcut sees it (eventFilter).
    const auto addPaneShortcut = [this](Qt::Key key, std::function<void()> toggle) {
        auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, std::move(toggle));
    };
    qApp->installEventFilter(this);
    addPaneShortcut(Qt::Key_Up, [this] { setShowTicketPane(!showTicketPane()); });
    addPaneShortcut(Qt::Key_Left, [this] { setShowChatPane(!showChatPane()); });
    addPaneShortcut(Qt::Key_Right, [this] { setShowEditorPane(!showEditorPane()); });
}

QList<QWidget *> ChatView::tabStops() const
{
    QList<QWidget *> stops;
    const auto take = [this, &stops](QWidget *root) {
        if (!root || !root->isVisibleTo(this))
            return;
        for (QWidget *widget : root->findChildren<QWidget *>()) {
            if ((widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !widget->focusProxy()
                && widget->isVisibleTo(this) && widget->isEnabled() && !stops.contains(widget))
                stops.append(widget);
        }
    };
    take(m_chatPane->findChild<QWidget *>(QStringLiteral("messageInputView")));
    take(m_ticketPane);
    take(m_chatPane);
    take(m_editorPane);
    return stops;
}

bool ChatView::focusNextPrevChild(bool next)
{
    // Qt's chain follows the order the widgets were made in: the board's
    // cards come and go, and it ran from the composer into the transcript's
    // texts and on into the editor, where the next Tab typed into the file.
    const QList<QWidget *> stops = tabStops();
    if (stops.isEmpty())
        return QWidget::focusNextPrevChild(next);
    const qsizetype at = stops.indexOf(focusWidget());
    const qsizetype count = stops.size();
    QWidget *target = at < 0 ? stops.first() : stops.at((at + (next ? 1 : count - 1)) % count);
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // Scrolled into view wherever it is.
    for (QWidget *up = target->parentWidget(); up && up != this; up = up->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(up); area && area->widget() && area->widget()->isAncestorOf(target))
            area->ensureWidgetVisible(target);
    }
    return true;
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

void ChatView::updateToggles()
{
    const auto apply = [](QAbstractButton *button, bool shown, const QString &pane, const QString &key) {
        button->setChecked(shown);
        button->setToolTip((shown ? QStringLiteral("Hide ") : QStringLiteral("Show ")) + pane
                           + QStringLiteral(" (Ctrl+") + key + QLatin1Char(')'));
        button->update();
    };
    apply(m_ticketsToggle, showTicketPane(), QStringLiteral("Tickets"), QStringLiteral("↑"));
    apply(m_chatToggle, showChatPane(), QStringLiteral("Chat"), QStringLiteral("←"));
    apply(m_editorToggle, showEditorPane(), QStringLiteral("Editor"), QStringLiteral("→"));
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
    // The workspace reads it: the text and what the document's next save
    // compares the file with come from that one read; a later selection, another
    // file or the user's typing meanwhile wins. Started from the event loop, not
    // from inside the document's change notice that got here: a read finished
    // at once would otherwise change the document again before the notice has
    // reached everyone.
    QMetaObject::invokeMethod(
        this, [this, file = *url] { startDetached(m_workspace->reloadOpenDocument(file), this, {}); },
        Qt::QueuedConnection);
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

void ChatView::promptCreateTicket(const QString &text)
{
    m_ticketDraft = TicketDraft::make(text);
    presentCreateTicketSheet();
}

void ChatView::presentCreateTicketSheet()
{
    // A new draft is a new sheet.
    m_sheets->dismissCreateTicketSheet();
    if (!m_ticketDraft)
        return;
    if (!m_ticketLedger)
        return;
    auto *service = new AgileTicketService(*m_ticketLedger);
    CreateAgileTicketSheet::Inputs inputs;
    inputs.vectorIndex = m_workspace->vectorIndex();
    inputs.fileMap = m_workspace->vectorMap();
    inputs.initialSummary = m_ticketDraft->summary;
    inputs.service = service;
    inputs.project = currentProject();
    inputs.onCreate = [this](AgileTicket *created) { ticketCreatedFromDraft(created); };
    inputs.onCancel = [this] {
        m_ticketDraft.reset();
        m_sheets->closeCreateTicketSheet();
    };
    auto *sheet = new CreateAgileTicketSheet(std::move(inputs), this);
    // The service lives as long as the sheet and never polls.
    service->setParent(sheet);
    m_sheets->presentCreateTicketSheet(sheet);
}

void ChatView::ticketCreatedFromDraft(AgileTicket *created)
{
    m_sheets->ticketCreatedFromMessage(created);
    m_ticketDraft.reset();
    m_sheets->closeCreateTicketSheet();
}

void ChatView::presentPendingTicketsSheet()
{
    if (!m_viewModel->showingPendingTicketsSheet()) {
        m_sheets->dismissPendingTicketsSheet();
        return;
    }
    if (m_sheets->isShowingPendingTicketsSheet())
        return;
    if (!m_ticketLedger)
        return;
    auto *service = new AgileTicketService(*m_ticketLedger);
    auto *sheet = new PendingAgileTicketSheet(
        m_viewModel->pendingSuggestedTickets(), currentProject(), service,
        [this](const QList<AgileTicket *> &created) { m_sheets->ticketsCreatedFromSuggestions(created); }, [] {},
        this);
    service->setParent(sheet);
    m_sheets->presentPendingTicketsSheet(sheet);
}

} // namespace doveraz
