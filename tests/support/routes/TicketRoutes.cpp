/*
 * Serves ticket requests from an in-memory table that tests can reach as well. The handlers parse
 * and check a request, then call the table, which locks its own mutex for each operation and
 * compares ids in normalised form. Installing the routes creates a new table and records it under
 * the backend's address, where TicketTable::of() finds it. The handlers hold the strong references
 * and the registry only a weak one, so a table ends with its last user.
 */
#include "support/routes/TicketRoutes.h"

#include "support/TestBackend.h"
#include "support/routes/Routes.h"

#include <QHash>
#include <QMutex>
#include <QUuid>

#include <map>

namespace doveraz::test {

namespace {

// Project and ticket ids in any letter case name the same thing.
QString key(const QString &id)
{
    // Text that is no UUID gives a null QUuid and is kept as it stands, so "abc" and "ABC" stay
    // different keys while UUIDs match with or without braces.
    const QUuid uuid = QUuid::fromString(id);
    return uuid.isNull() ? id : uuid.toString(QUuid::WithoutBraces).toUpper();
}

QString idOf(const nlohmann::json &ticket)
{
    // The type is tested first because get<std::string>() throws on a number or null; an empty
    // result means the ticket has no usable id.
    if (ticket.is_object() && ticket.contains("id") && ticket["id"].is_string())
        return key(QString::fromStdString(ticket["id"].get<std::string>()));
    return {};
}

nlohmann::json parsed(const QByteArray &body)
{
    return nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
}

BackendReply error(int status, const char *reason)
{
    nlohmann::json body{{"error", true}, {"reason", reason}};
    return BackendReply::json(status, QByteArray::fromStdString(body.dump()));
}

std::mutex registryMutex;
// Callers hold registryMutex for as long as they use the returned map or an iterator into it.
std::map<const TestBackend *, std::weak_ptr<TicketTable>> &registry()
{
    static std::map<const TestBackend *, std::weak_ptr<TicketTable>> tables;
    return tables;
}

} // namespace

struct TicketTable::State
{
    // Not recursive, so a table method must not call another one that locks while it holds this.
    mutable QMutex mutex;
    QHash<QString, nlohmann::json> lists;   // by project key, each an array
};

TicketTable::TicketTable()
    : d(std::make_shared<State>())
{
}

std::shared_ptr<TicketTable> TicketTable::of(TestBackend &backend)
{
    std::lock_guard lock(registryMutex);
    const auto it = registry().find(&backend);
    // lock() gives null once the last strong reference is gone, so an expired entry is treated
    // like a missing one.
    std::shared_ptr<TicketTable> table = it == registry().end() ? nullptr : it->second.lock();
    if (!table)
        qFatal("the test backend serves no ticket routes");
    return table;
}

void TicketTable::seed(const QString &projectId, const nlohmann::json &tickets)
{
    QMutexLocker locker(&d->mutex);
    // Anything but an array is stored as an empty list, which keeps every seeded value iterable.
    d->lists.insert(key(projectId), tickets.is_array() ? tickets : nlohmann::json::array());
}

void TicketTable::put(const QString &projectId, const nlohmann::json &ticket)
{
    QMutexLocker locker(&d->mutex);
    nlohmann::json &list = d->lists[key(projectId)];
    // operator[] creates a null value for a project seen for the first time; it becomes an array
    // before the loop and push_back use it.
    if (!list.is_array())
        list = nlohmann::json::array();
    const QString id = idOf(ticket);
    for (nlohmann::json &stored : list) {
        // A ticket without an id never matches, so putting {} twice appends two elements. A match
        // is replaced in place and keeps its position in the list.
        if (!id.isEmpty() && idOf(stored) == id) {
            stored = ticket;
            return;
        }
    }
    list.push_back(ticket);
}

nlohmann::json TicketTable::list(const QString &projectId) const
{
    QMutexLocker locker(&d->mutex);
    return d->lists.value(key(projectId), nlohmann::json::array());
}

std::optional<nlohmann::json> TicketTable::ticket(const QString &projectId, const QString &ticketId) const
{
    QMutexLocker locker(&d->mutex);
    const QString id = key(ticketId);
    // value() returns a copy, so an unknown project is searched as [] without being added to the
    // hash.
    for (const nlohmann::json &stored : d->lists.value(key(projectId), nlohmann::json::array())) {
        if (idOf(stored) == id)
            return stored;
    }
    return std::nullopt;
}

bool TicketTable::remove(const QString &projectId, const QString &ticketId)
{
    QMutexLocker locker(&d->mutex);
    const auto it = d->lists.find(key(projectId));
    if (it == d->lists.end())
        return false;
    const QString id = key(ticketId);
    nlohmann::json &list = *it;
    for (auto element = list.begin(); element != list.end(); ++element) {
        if (idOf(*element) == id) {
            // Erasing invalidates the iterator, hence the immediate return; only the first match
            // goes.
            list.erase(element);
            return true;
        }
    }
    return false;
}

// GET lists a project's tickets; POST stores the posted ticket; PUT replaces
// a stored one with the body as sent (404 when unknown); DELETE removes it.
// Tickets are stored as received: a field appears only where a client sent
// it or a test seeded it.
void installTicketRoutes(TestBackend &backend)
{
    auto table = std::make_shared<TicketTable>();
    {
        std::lock_guard lock(registryMutex);
        // Installing again for the same backend replaces its entry, so of() then finds the new,
        // empty table.
        registry()[&backend] = table;
    }
    const QString list = QStringLiteral("projects/{projectId}/tickets");
    const QString one = QStringLiteral("projects/{projectId}/tickets/{ticketId}");

    backend.setHandler(QStringLiteral("GET"), list, [table](const BackendRequest &request) {
        const nlohmann::json tickets = table->list(request.pathParameters.value(QStringLiteral("projectId")));
        return BackendReply::json(200, QByteArray::fromStdString(tickets.dump()));
    });
    backend.setHandler(QStringLiteral("POST"), list, [table](const BackendRequest &request) {
        const nlohmann::json ticket = parsed(request.body);
        // Malformed JSON, a non-object and a missing or non-string id all end here as an empty id.
        // A known id is accepted and replaces the stored ticket.
        if (idOf(ticket).isEmpty())
            return error(400, "Bad Request");
        table->put(request.pathParameters.value(QStringLiteral("projectId")), ticket);
        return BackendReply::json(200, QByteArray::fromStdString(ticket.dump()));
    });
    backend.setHandler(QStringLiteral("PUT"), one, [table](const BackendRequest &request) {
        const QString projectId = request.pathParameters.value(QStringLiteral("projectId"));
        const QString ticketId = request.pathParameters.value(QStringLiteral("ticketId"));
        const nlohmann::json ticket = parsed(request.body);
        // The body must name the ticket in the path, though letter case may differ. This comes
        // before the lookup, so a mismatched id answers 400 even when the path's ticket is
        // unknown.
        if (idOf(ticket).isEmpty() || idOf(ticket) != key(ticketId))
            return error(400, "Bad Request");
        // put() would add an unknown ticket, so existence has to be checked first to answer 404.
        if (!table->ticket(projectId, ticketId))
            return error(404, "Not Found");
        table->put(projectId, ticket);
        return BackendReply::json(200, QByteArray::fromStdString(ticket.dump()));
    });
    backend.setHandler(QStringLiteral("DELETE"), one, [table](const BackendRequest &request) {
        if (!table->remove(request.pathParameters.value(QStringLiteral("projectId")),
                           request.pathParameters.value(QStringLiteral("ticketId"))))
            return error(404, "Not Found");
        return BackendReply::json(200, "{}");
    });
}

} // namespace doveraz::test
