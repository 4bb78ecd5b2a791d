/*
 * Maps ticket statuses to their raw texts and back, and uses the same texts for JSON. rawValue
 * holds the only table of texts; parsing searches it by way of allTicketStatuses, so a new status
 * must be added to both.
 */
#include "Doveraz/Model/TicketStatus.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace doveraz {

QString rawValue(TicketStatus status)
{
    switch (status) {
    case TicketStatus::backlog: return QStringLiteral("Backlog");
    case TicketStatus::workQueue: return QStringLiteral("Work Queue");
    case TicketStatus::completed: return QStringLiteral("Completed");
    case TicketStatus::deleted: return QStringLiteral("Deleted");
    }
    // Reached only by a number cast to the enum that names no status.
    return {};
}

std::optional<TicketStatus> ticketStatusFromRawValue(const QString &text)
{
    // "Work Queue" matches on the second pass; "work queue" matches none and gives nullopt.
    for (TicketStatus status : allTicketStatuses()) {
        if (rawValue(status) == text)
            return status;
    }
    return std::nullopt;
}

const QList<TicketStatus> &allTicketStatuses()
{
    static const QList<TicketStatus> all{TicketStatus::backlog, TicketStatus::workQueue, TicketStatus::completed,
                                         TicketStatus::deleted};
    return all;
}

void to_json(nlohmann::json &json, const TicketStatus &status)
{
    json = rawValue(status).toStdString();
}

void from_json(const nlohmann::json &json, TicketStatus &status)
{
    const std::string text = json.get<std::string>();
    const auto decoded = ticketStatusFromRawValue(QString::fromStdString(text));
    if (!decoded)
        throw std::invalid_argument("Cannot initialize TicketStatus from invalid String value " + text);
    // Assigned last, so status keeps its old value when either step above throws.
    status = *decoded;
}

} // namespace doveraz
