#pragma once

// The ticket table of the test backend: one list of ticket objects per
// project id, kept as the JSON it was given. Tests seed it and read back what
// the client sent.

#include <nlohmann/json.hpp>

#include <QString>

#include <memory>
#include <optional>

namespace doveraz::test {

class TestBackend;

class TicketTable
{
public:
    TicketTable();

    // The table the backend's ticket routes serve now (installed again by
    // reset(), empty then). Fails the test when the routes were removed.
    static std::shared_ptr<TicketTable> of(TestBackend &backend);

    // Replaces the project's list; the elements are served exactly as given
    // (lower-case ids, {}, unknown statuses and all).
    void seed(const QString &projectId, const nlohmann::json &tickets);
    // Adds a ticket, or replaces the one with its id.
    void put(const QString &projectId, const nlohmann::json &ticket);
    // The project's list as GET serves it; [] for an unknown project.
    nlohmann::json list(const QString &projectId) const;
    // The stored ticket of that id (ids compared as UUIDs), if any.
    std::optional<nlohmann::json> ticket(const QString &projectId, const QString &ticketId) const;
    // Removes the ticket; false when there was none.
    bool remove(const QString &projectId, const QString &ticketId);

private:
    struct State;
    std::shared_ptr<State> d;
};

} // namespace doveraz::test
