/*
 * Converts between tickets and their wire record: outgoing builds an upload from a ticket's
 * current fields, while parsedURL and parsedURLs turn received texts into URLs when a fetched list
 * is parsed, ahead of its merge. The status coder works on the raw text both ways. No state is
 * kept between calls.
 */
#include "Doveraz/Tickets/TicketDTO.h"

#include "Doveraz/Model/AgileTicket.h"
#include "Platform/Foundation/Text.h"

#include <QSet>

namespace doveraz {

TicketStatus JsonCoder<TicketStatus>::decode(const Json &json)
{
    return decodeRawText<TicketStatus>(json, ticketStatusFromRawValue, "ticket status");
}

Json JsonCoder<TicketStatus>::encode(TicketStatus status)
{
    return encodeJson(rawValue(status));
}

TicketDTO TicketDTO::outgoing(const AgileTicket &ticket, const QUuid &projectId)
{
    TicketDTO dto;
    dto.id = ticket.id();
    dto.projectId = projectId;
    dto.title = ticket.title();
    dto.summary = ticket.summary();
    dto.creator = ticket.creatorId();
    dto.assignee = ticket.assigneeId();
    dto.status = ticket.status();
    dto.mainFile = urlString(ticket.mainFile());
    QList<QString> files;
    QSet<QUrl> seen;
    for (const QUrl &url : ticket.associatedFilesArray()) {
        if (!seen.contains(url)) {
            seen.insert(url);
            files.append(urlString(url));
        }
    }
    dto.associatedFiles = files;
    dto.errorMessage = ticket.errorMessage();
    dto.completionSummary = ticket.completionSummary();
    return dto;
}

std::optional<QUrl> TicketDTO::parsedURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    // For a main file, none makes a merge keep the URL the ticket has, and keeps an entry from
    // creating a ticket.
    if (text.isEmpty() || !url.isValid())
        return std::nullopt;
    return url;
}

QList<QUrl> TicketDTO::parsedURLs(const QList<QString> &texts)
{
    QList<QUrl> urls;
    QSet<QUrl> seen;
    for (const QString &text : texts) {
        const std::optional<QUrl> url = parsedURL(text);
        // Texts a, b, a give a, b; one that does not parse is skipped and the rest still count.
        if (url && !seen.contains(*url)) {
            seen.insert(*url);
            urls.append(*url);
        }
    }
    return urls;
}

} // namespace doveraz
