#pragma once

#include "Doveraz/Model/TicketStatus.h"
#include "Doveraz/Tickets/Board/GitDiffDTO.h"
#include "Platform/Foundation/Json.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace doveraz {

class AgileTicket;

// A ticket status on the wire: its raw text; any other text fails the decode.
template<>
struct JsonCoder<TicketStatus>
{
    static TicketStatus decode(const Json &json);
    static Json encode(TicketStatus status);
};

// One ticket as the backend's ticket endpoints send and take it. Every field
// is optional: absent fields are left out (never null), a missing or null key
// reads as absent, unknown keys are ignored, and a value of the wrong kind, an
// unreadable UUID or an unknown status fails the whole decode. No dates and no
// display names travel: creator and assignee are the people's ids.
struct TicketDTO
{
    std::optional<QUuid> id;
    std::optional<QUuid> projectId;
    std::optional<QString> title;
    std::optional<QString> summary;
    std::optional<QUuid> creator;
    std::optional<QUuid> assignee;
    std::optional<TicketStatus> status;
    std::optional<QString> mainFile;
    std::optional<QList<QString>> associatedFiles;
    std::optional<QString> errorMessage;
    std::optional<QString> completionSummary;
    std::optional<QList<GitDiffDTO>> gitDiff;

    static TicketDTO fromJson(const Json &json);
    Json toJson() const;

    // What POST and PUT send for a ticket of projectId: the ticket's own fields,
    // its associated files once each (an empty list as []), never its diffs,
    // display names or dates.
    static TicketDTO outgoing(const AgileTicket &ticket, const QUuid &projectId);

    // A URL text as the server sent it; none when it does not parse.
    static std::optional<QUrl> parsedURL(const QString &text);
    // The texts that parse, each URL once, in the order first seen.
    static QList<QUrl> parsedURLs(const QList<QString> &texts);

    friend bool operator==(const TicketDTO &, const TicketDTO &) = default;
};

} // namespace doveraz
