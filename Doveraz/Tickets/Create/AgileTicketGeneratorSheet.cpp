#include "Doveraz/Tickets/Create/AgileTicketGeneratorSheet.h"

#include "Doveraz/Model/AgileTicket.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace doveraz {

AgileTicketGeneratorSheet::AgileTicketGeneratorSheet(std::function<void(const QList<AgileTicket *> &)> onGenerate,
                                                     QWidget *parent)
    : QDialog(parent)
    , m_onGenerate(std::move(onGenerate))
{
    setObjectName(QStringLiteral("agileTicketGeneratorSheet"));
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(420);
    auto *layout = new QVBoxLayout(this);
    auto *hint = new QLabel(QStringLiteral("One ticket per line:"), this);
    layout->addWidget(hint);
    m_lines = new QPlainTextEdit(this);
    m_lines->setObjectName(QStringLiteral("generatorLines"));
    layout->addWidget(m_lines);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *generate = new QPushButton(QStringLiteral("Generate"), this);
    generate->setObjectName(QStringLiteral("generateButton"));
    generate->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(generate);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(generate, &QPushButton::clicked, this, &AgileTicketGeneratorSheet::generate);
}

void AgileTicketGeneratorSheet::generate()
{
    QList<AgileTicket *> tickets;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QString &line : m_lines->toPlainText().split(QLatin1Char('\n'))) {
        const QString title = line.trimmed();
        if (title.isEmpty())
            continue;
        tickets.append(new AgileTicket(QUuid::createUuid(), title, title, QStringLiteral("Doveraz"), std::nullopt,
                                       QStringLiteral("Unassigned"), std::nullopt, TicketStatus::backlog, QUrl(), now,
                                       now, {}, {}, {}, std::nullopt, std::nullopt, nullptr, {}, this));
    }
    if (m_onGenerate)
        m_onGenerate(tickets);
    accept();
}

} // namespace doveraz
