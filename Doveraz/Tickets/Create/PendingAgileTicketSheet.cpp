#include "Doveraz/Tickets/Create/PendingAgileTicketSheet.h"

#include "Doveraz/Chat/Engine/EditFileError.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Doveraz/Tickets/Board/AgileTicketService.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/UI/ProgressSpinner.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/ViewEnvironment.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace doveraz {

const QString PendingAgileTicketSheet::creatorName = QStringLiteral("AI Assistant");
const QString PendingAgileTicketSheet::assigneeName = QStringLiteral("Unassigned");

namespace {

QString priorityText(const QString &priority)
{
    QStringList words = priority.split(QLatin1Char(' '));
    for (QString &word : words) {
        if (!word.isEmpty())
            word = word.left(1).toUpper() + word.mid(1).toLower();
    }
    return QStringLiteral("Priority: ") + words.join(QLatin1Char(' '));
}

QString rowText(const SuggestedTicket &ticket)
{
    QStringList chips;
    if (ticket.mainFile && !ticket.mainFile->isEmpty())
        chips.append(*ticket.mainFile);
    if (ticket.attachments && !ticket.attachments->isEmpty())
        chips.append(QStringLiteral("%1 attachments").arg(ticket.attachments->size()));
    if (ticket.newFiles && !ticket.newFiles->isEmpty())
        chips.append(QStringLiteral("%1 new files").arg(ticket.newFiles->size()));
    chips.append(priorityText(ticket.priority));
    return ticket.title + QLatin1Char('\n') + ticket.summary + QLatin1Char('\n') + chips.join(QStringLiteral("  ·  "));
}

} // namespace

PendingAgileTicketSheet::PendingAgileTicketSheet(QList<SuggestedTicket> suggestedTickets, QPointer<Project> project,
                                                 AgileTicketService *service,
                                                 std::function<void(const QList<AgileTicket *> &)> onCreate,
                                                 std::function<void()> onCancel, QWidget *parent)
    : QDialog(parent)
    , m_suggestedTickets(std::move(suggestedTickets))
    , m_project(std::move(project))
    , m_service(service)
    , m_onCreate(std::move(onCreate))
    , m_onCancel(std::move(onCancel))
{
    setObjectName(QStringLiteral("pendingAgileTicketSheet"));
    setWindowTitle(QStringLiteral("Suggested Tickets"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(500, 450);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("Suggested Tickets"), this);
    title->setFont(textStyleFont(TextStyle::title2, title->font(), QFont::DemiBold));
    header->addWidget(title);
    header->addStretch();
    m_spinner = new ProgressSpinner(16, this);
    m_spinner->setObjectName(QStringLiteral("pendingTicketsProgress"));
    header->addWidget(m_spinner);
    layout->addLayout(header);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("pendingTicketsError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #d70015; background: rgba(255,0,0,26); border-radius: 8px; padding: 8px;"));
    layout->addWidget(m_error);

    auto *explanation = new QLabel(QStringLiteral("The AI suggested the following tickets based on your conversation. "
                                                  "Select the ones you want to create."),
                                   this);
    explanation->setWordWrap(true);
    explanation->setForegroundRole(QPalette::PlaceholderText);
    explanation->setFont(textStyleFont(TextStyle::subheadline, explanation->font()));
    layout->addWidget(explanation);

    m_selectAll = new QCheckBox(this);
    m_selectAll->setObjectName(QStringLiteral("selectAllCheckBox"));
    layout->addWidget(m_selectAll);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("suggestedTicketList"));
    m_list->setWordWrap(true);
    for (const SuggestedTicket &ticket : m_suggestedTickets) {
        auto *item = new QListWidgetItem(rowText(ticket), m_list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setData(Qt::UserRole, ticket.id);
    }
    layout->addWidget(m_list, 1);

    auto *footer = new QHBoxLayout;
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setAutoDefault(false);
    footer->addWidget(m_cancel);
    footer->addStretch();
    m_create = new QPushButton(this);
    m_create->setObjectName(QStringLiteral("createButton"));
    m_create->setDefault(true);
    footer->addWidget(m_create);
    layout->addLayout(footer);

    connect(m_selectAll, &QCheckBox::clicked, this, [this] {
        if (m_selectedTicketIDs.size() == m_suggestedTickets.size()) {
            m_selectedTicketIDs.clear();
        } else {
            for (const SuggestedTicket &ticket : m_suggestedTickets)
                m_selectedTicketIDs.insert(ticket.id);
        }
        render();
    });
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        if (m_rendering)
            return;
        const QUuid id = item->data(Qt::UserRole).toUuid();
        if (item->checkState() == Qt::Checked)
            m_selectedTicketIDs.insert(id);
        else
            m_selectedTicketIDs.remove(id);
        render();
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_isSaving)
            return;
        if (m_onCancel)
            m_onCancel();
        done(QDialog::Rejected);
    });
    connect(m_create, &QPushButton::clicked, this, &PendingAgileTicketSheet::startCreation);
    render();
}

void PendingAgileTicketSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Every proposal starts selected.
    m_selectedTicketIDs.clear();
    for (const SuggestedTicket &ticket : m_suggestedTickets)
        m_selectedTicketIDs.insert(ticket.id);
    render();
}

void PendingAgileTicketSheet::reject()
{
    // Escape is the Cancel button; nothing closes the sheet during a run.
    if (m_isSaving)
        return;
    if (m_onCancel)
        m_onCancel();
    QDialog::reject();
}

void PendingAgileTicketSheet::render()
{
    m_rendering = true;
    const bool allSelected = m_selectedTicketIDs.size() == m_suggestedTickets.size();
    m_selectAll->setChecked(allSelected);
    m_selectAll->setText(allSelected ? QStringLiteral("Deselect All") : QStringLiteral("Select All"));
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem *item = m_list->item(row);
        item->setCheckState(m_selectedTicketIDs.contains(item->data(Qt::UserRole).toUuid()) ? Qt::Checked
                                                                                              : Qt::Unchecked);
    }
    m_create->setText(QStringLiteral("Create %1 Tickets").arg(m_selectedTicketIDs.size()));
    m_create->setEnabled(!m_selectedTicketIDs.isEmpty() && !m_isSaving);
    m_cancel->setEnabled(!m_isSaving);
    m_spinner->setVisible(m_isSaving);
    m_error->setVisible(m_errorMessage.has_value());
    m_error->setText(m_errorMessage.value_or(QString()));
    m_rendering = false;
}

void PendingAgileTicketSheet::startCreation()
{
    if (m_isSaving || m_selectedTicketIDs.isEmpty())
        return;
    m_isSaving = true;
    m_errorMessage.reset();
    QList<SuggestedTicket> selected;
    for (const SuggestedTicket &ticket : m_suggestedTickets) {
        if (m_selectedTicketIDs.contains(ticket.id))
            selected.append(ticket);
    }
    render();
    startDetached(createSelectedTickets(std::move(selected)), this, {});
}

QUrl PendingAgileTicketSheet::resolveFileURL(const Project *project, const std::optional<QString> &path)
{
    if (!path || path->isEmpty())
        return QUrl::fromLocalFile(QStringLiteral("Unknown"));
    if (project) {
        const QList<ProjectFile *> files = project->files();
        for (const ProjectFile *file : files) {
            if (file->fileName() == *path) {
                const QUrl url(file->urlString(), QUrl::StrictMode);
                if (url.isValid())
                    return url;
                break;
            }
        }
        const QString suffix = QLatin1Char('/') + *path;
        for (const ProjectFile *file : files) {
            if (file->urlString().endsWith(suffix)) {
                const QUrl url(file->urlString(), QUrl::StrictMode);
                if (url.isValid())
                    return url;
                break;
            }
        }
        const QUrl root(project->urlString(), QUrl::StrictMode);
        if (!path->startsWith(QLatin1Char('/')) && root.isValid()) {
            QUrl appended = root;
            QString rootPath = root.path();
            if (!rootPath.endsWith(QLatin1Char('/')))
                rootPath += QLatin1Char('/');
            appended.setPath(rootPath + *path);
            return appended;
        }
    }
    return QUrl::fromLocalFile(*path);
}

void PendingAgileTicketSheet::requireInsideProject(const QUrl &file) const
{
    // The placeholder of a proposal without a main file names no file.
    if (file == QUrl::fromLocalFile(QStringLiteral("Unknown")))
        return;
    const QString path = file.isLocalFile() ? QDir::cleanPath(file.toLocalFile()) : file.toString();
    const QUrl root = m_project ? QUrl(m_project->urlString()) : QUrl();
    if (!root.isLocalFile() || !file.isLocalFile() || !QDir::isAbsolutePath(path))
        throw EditFileError::outsideProject(path);
    QString rootPath = QDir::cleanPath(root.toLocalFile());
    if (!rootPath.endsWith(QLatin1Char('/')))
        rootPath += QLatin1Char('/');
    if (!path.startsWith(rootPath) || path.size() == rootPath.size())
        throw EditFileError::outsideProject(path);
}

QCoro::Task<> PendingAgileTicketSheet::createSelectedTickets(QList<SuggestedTicket> selected)
{
    QPointer<PendingAgileTicketSheet> self(this);
    const bool autoEnqueue = AgileTicketService::isAutoEnqueueEnabled();
    const TicketStatus status = autoEnqueue ? TicketStatus::workQueue : TicketStatus::backlog;
    ModelContext *localContext = nullptr;
    if (!m_service) {
        localContext = ViewEnvironment::value<ModelContext>(this, ViewEnvironment::modelContextKey);
        if (!localContext && m_project)
            localContext = m_project->modelContext();
    }
    QList<AgileTicket *> created;
    for (const SuggestedTicket &proposal : selected) {
        const QUrl mainURL = resolveFileURL(m_project, proposal.mainFile);
        QList<QUrl> attachmentURLs;
        for (const QString &path : proposal.attachments.value_or(QList<QString>()))
            attachmentURLs.append(resolveFileURL(m_project, path));
        QList<QUrl> newFileURLs;
        for (const QString &path : proposal.newFiles.value_or(QList<QString>()))
            newFileURLs.append(resolveFileURL(m_project, path));
        QSet<QUrl> associated{mainURL};
        for (const QUrl &url : attachmentURLs)
            associated.insert(url);
        try {
            requireInsideProject(mainURL);
            for (const QUrl &url : attachmentURLs)
                requireInsideProject(url);
            for (const QUrl &url : newFileURLs)
                requireInsideProject(url);
            if (m_service) {
                QPointer<AgileTicketService> service = m_service;
                QCoro::Task<AgileTicket *> creation =
                    service->createTicket(m_project, proposal.title, proposal.summary, creatorName,
                                          QUuid::createUuid(), assigneeName, QUuid::createUuid(), status, mainURL,
                                          associated);
                AgileTicket *ticket = co_await std::move(creation);
                if (!self)
                    co_return;
                if (ticket) {
                    ticket->setAttachments(attachmentURLs);
                    ticket->setNewFileRequests(newFileURLs);
                    created.append(ticket);
                }
            } else if (localContext) {
                const QDateTime now = QDateTime::currentDateTimeUtc();
                auto *ticket = new AgileTicket(QUuid::createUuid(), proposal.title, proposal.summary, creatorName,
                                               std::nullopt, assigneeName, std::nullopt, status, mainURL, now, now,
                                               associated, attachmentURLs, newFileURLs, std::nullopt, std::nullopt,
                                               nullptr, {});
                localContext->insert(ticket);
                if (m_project)
                    ticket->setParent(m_project);
                created.append(ticket);
            }
        } catch (const std::exception &error) {
            if (!self)
                co_return;
            Console::line(QStringLiteral("Failed to create ticket: ") + describe(error));
            m_errorMessage = QStringLiteral("Failed to create some tickets: ") + describe(error);
        }
    }
    if (!m_service && localContext) {
        try {
            localContext->save();
        } catch (const std::exception &) {
            // The tickets stay in the context; its next save takes them.
        }
    }
    m_isSaving = false;
    render();
    if (!m_errorMessage || !created.isEmpty()) {
        if (m_onCreate)
            m_onCreate(created);
        if (self)
            done(QDialog::Accepted);
    }
}

} // namespace doveraz
