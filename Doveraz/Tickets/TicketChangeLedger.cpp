#include "Doveraz/Tickets/TicketChangeLedger.h"

#include "Platform/Persistence/ModelContext.h"

namespace doveraz {

struct TicketChangeLedger::Token
{
    Token(TicketChangeLedger &ledger, const QUuid &id) : ledger(&ledger), ticketId(id) { ++ledger.m_pending[ticketId]; }
    ~Token()
    {
        // A change that outlives its context ends with nothing left to tell.
        if (ledger)
            ledger->endChange(ticketId);
    }
    Q_DISABLE_COPY_MOVE(Token)

    QPointer<TicketChangeLedger> ledger;
    QUuid ticketId;
};

TicketChangeLedger::TicketChangeLedger(ModelContext &context)
    : QObject(&context)
{
    setObjectName(QStringLiteral("ticketChangeLedger"));
}

TicketChangeLedger::~TicketChangeLedger()
{
    // The unsent edits' changes end while the ledger they end in is whole.
    unsentEdits.clear();
}

TicketChangeLedger &TicketChangeLedger::of(ModelContext &context)
{
    if (auto *found = context.findChild<TicketChangeLedger *>(QStringLiteral("ticketChangeLedger"), Qt::FindDirectChildrenOnly))
        return *found;
    return *new TicketChangeLedger(context);
}

TicketChangeLedger::PendingChange TicketChangeLedger::beginChange(const QUuid &ticketId)
{
    return PendingChange(std::make_shared<Token>(*this, ticketId));
}

void TicketChangeLedger::endChange(const QUuid &ticketId)
{
    if (--m_pending[ticketId] <= 0)
        m_pending.remove(ticketId);
    m_lastEnded.insert(ticketId, ++m_clock);
}

bool TicketChangeLedger::changedSince(const QUuid &ticketId, quint64 fetchStarted) const
{
    return m_pending.value(ticketId) > 0 || m_lastEnded.value(ticketId) > fetchStarted;
}

} // namespace doveraz
