#pragma once

#include <QHashFunctions>
#include <QList>
#include <QMetaType>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace doveraz {

// A ticket's board column, stored and sent as its raw text.
enum class TicketStatus { backlog, workQueue, completed, deleted };

// "Backlog", "Work Queue", "Completed", "Deleted"; also the status's identity.
QString rawValue(TicketStatus status);
// Exact, case-sensitive match of the whole text; anything else gives no status.
std::optional<TicketStatus> ticketStatusFromRawValue(const QString &text);
// In declaration order.
const QList<TicketStatus> &allTicketStatuses();

inline size_t qHash(TicketStatus status, size_t seed = 0)
{
    return qHash(rawValue(status), seed);
}

// One JSON string holding the raw text. Reading any other value throws
// std::invalid_argument (a string that is no status) or nlohmann's type_error.
void to_json(nlohmann::json &json, const TicketStatus &status);
void from_json(const nlohmann::json &json, TicketStatus &status);

} // namespace doveraz

Q_DECLARE_METATYPE(doveraz::TicketStatus)
