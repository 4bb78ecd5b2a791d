#pragma once

#include "Doveraz/Model/TicketStatus.h"
#include "Doveraz/Tickets/GitDiffDTO.h"
#include "Platform/Foundation/JsonFields.h"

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

    static constexpr auto jsonFields()
    {
        return JsonFields{jsonField("id", &TicketDTO::id),
                          jsonField("projectId", &TicketDTO::projectId),
                          jsonField("title", &TicketDTO::title),
                          jsonField("summary", &TicketDTO::summary),
                          jsonField("creator", &TicketDTO::creator),
                          jsonField("assignee", &TicketDTO::assignee),
                          jsonField("status", &TicketDTO::status),
                          jsonField("mainFile", &TicketDTO::mainFile),
                          jsonField("associatedFiles", &TicketDTO::associatedFiles),
                          jsonField("errorMessage", &TicketDTO::errorMessage),
                          jsonField("completionSummary", &TicketDTO::completionSummary),
                          jsonField("gitDiff", &TicketDTO::gitDiff)};
    }
    static TicketDTO fromJson(const Json &json) { return jsonFields().decode(json); }
    // The table alone: a text is read straight into the fields.
    static constexpr bool jsonFieldsOnly = true;
    Json toJson() const { return jsonFields().encode(*this); }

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
