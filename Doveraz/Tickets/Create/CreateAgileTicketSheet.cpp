#include "Doveraz/Tickets/Create/CreateAgileTicketSheet.h"

#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Tickets/Board/AgileTicketService.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Persistence/ModelContext.h"

#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace doveraz {

const QString CreateAgileTicketSheet::defaultCreatorName = QStringLiteral("Me");

CreateAgileTicketSheet::CreateAgileTicketSheet(Inputs inputs, QWidget *parent)
    : QDialog(parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("createAgileTicketSheet"));
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(460);
    AgileTicket *ticket = m_inputs.ticketToEdit;
    setWindowTitle(ticket ? QStringLiteral("Edit Ticket") : QStringLiteral("New Ticket"));

    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_title = new QLineEdit(this);
    m_title->setObjectName(QStringLiteral("ticketTitleField"));
    m_summary = new QPlainTextEdit(this);
    m_summary->setObjectName(QStringLiteral("ticketSummaryField"));
    m_status = new QComboBox(this);
    m_status->setObjectName(QStringLiteral("ticketStatusField"));
    for (TicketStatus status : {TicketStatus::backlog, TicketStatus::workQueue, TicketStatus::completed})
        m_status->addItem(rawValue(status), rawValue(status));
    m_mainFile = new QLineEdit(this);
    m_mainFile->setObjectName(QStringLiteral("ticketMainFileField"));
    m_mainFile->setPlaceholderText(QStringLiteral("/path/to/File.swift"));
    form->addRow(QStringLiteral("Title"), m_title);
    form->addRow(QStringLiteral("Summary"), m_summary);
    form->addRow(QStringLiteral("Status"), m_status);
    form->addRow(QStringLiteral("Main file"), m_mainFile);
    layout->addLayout(form);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("ticketSheetError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #d70015;"));
    m_error->hide();
    layout->addWidget(m_error);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);
    m_save = new QPushButton(ticket ? QStringLiteral("Save") : QStringLiteral("Create"), this);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(m_save);
    layout->addLayout(buttons);

    const TicketStatus status = ticket ? ticket->status()
        : (AgileTicketService::isAutoEnqueueEnabled() ? TicketStatus::workQueue : TicketStatus::backlog);
    m_status->setCurrentIndex(qMax(0, m_status->findData(rawValue(status))));
    if (ticket) {
        m_title->setText(ticket->title());
        m_summary->setPlainText(ticket->summary());
        m_mainFile->setText(ticket->mainFile().toLocalFile());
    } else if (m_inputs.initialSummary) {
        m_summary->setPlainText(*m_inputs.initialSummary);
    }

    connect(cancel, &QPushButton::clicked, this, &CreateAgileTicketSheet::reject);
    connect(m_save, &QPushButton::clicked, this, [this] { startDetached(save(), this, {}); });
}

void CreateAgileTicketSheet::reject()
{
    if (m_inputs.onCancel)
        m_inputs.onCancel();
}

QCoro::Task<> CreateAgileTicketSheet::save()
{
    QPointer<CreateAgileTicketSheet> self(this);
    const QString title = m_title->text().trimmed();
    const QString summary = m_summary->toPlainText();
    const TicketStatus status = ticketStatusFromRawValue(m_status->currentData().toString()).value_or(TicketStatus::backlog);
    const QString path = m_mainFile->text().trimmed();
    if (title.isEmpty()) {
        m_error->setText(QStringLiteral("A ticket needs a title."));
        m_error->show();
        co_return;
    }
    AgileTicketService *service = m_inputs.service;
    if (!service) {
        m_error->setText(QStringLiteral("Tickets cannot be saved right now."));
        m_error->show();
        co_return;
    }
    const QUrl mainFile = path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
    m_save->setEnabled(false);
    AgileTicket *result = nullptr;
    if (AgileTicket *ticket = m_inputs.ticketToEdit) {
        ticket->setTitle(title);
        ticket->setSummary(summary);
        ticket->setStatus(status);
        ticket->setMainFile(mainFile);
        ticket->setUpdatedAt(QDateTime::currentDateTimeUtc());
        try {
            if (ticket->modelContext())
                ticket->modelContext()->save();
            if (Project *project = m_inputs.project)
                co_await service->updateTicket(ticket, project->projectId());
        } catch (...) {
            if (!self)
                co_return;
            m_error->setText(describe(std::current_exception()));
            m_error->show();
            m_save->setEnabled(true);
            co_return;
        }
        result = ticket;
    } else {
        result = co_await service->createTicket(m_inputs.project, title, summary, defaultCreatorName, std::nullopt,
                                                QStringLiteral("Unassigned"), std::nullopt, status, mainFile, QSet<QUrl>());
    }
    if (!self)
        co_return;
    m_save->setEnabled(true);
    if (m_inputs.onCreate && result)
        m_inputs.onCreate(result);
}

} // namespace doveraz
