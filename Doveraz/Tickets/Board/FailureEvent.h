#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace doveraz {

// How the board notices that the work queue gave up on a ticket: the failed
// id, its message and the engine's failure counter. The counter makes a
// repeated failure of the same ticket with the same text a new event.
struct FailureEvent
{
    std::optional<QUuid> id;
    std::optional<QString> message;
    int nonce = 0;

    friend bool operator==(const FailureEvent &, const FailureEvent &) = default;
};

} // namespace doveraz
