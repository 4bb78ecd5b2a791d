#pragma once

#include "Doveraz/Chat/Engine/ChatViewModelContext.h"
#include "Doveraz/Chat/Engine/EditSnapshot.h"
#include "Doveraz/LLM/LLMProvider.h"
#include "Platform/Foundation/CancellationToken.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace doveraz {

// One ticket's edit across its attempts: its inputs, what its files held and
// what it wrote.
struct TicketRun
{
    TicketRun(const QString &rootPath, ChatViewModelContext context)
        : files(rootPath), context(std::move(context))
    {
    }

    std::optional<QUuid> ticketID;
    QList<QUrl> attachments;
    QString selectedText;
    QString prompt;
    // Sent to the model and first in line for its files.
    QList<QUrl> targets;
    EditSnapshot files;
    ChatViewModelContext context;
    // Ends the build checks that still run when the ticket is stopped.
    CancellationToken buildCancel;
    // Completed, failed or stopped: nothing more may touch its files.
    bool ended = false;
    // Files that changed after the edit wrote them and were left as they
    // are by a restore, so they may still hold an edit no build passed; told
    // to the user when the ticket ends unfinished.
    QList<QUrl> leftChanged;
};

// One compile pass after an attempt wrote its files.
struct CompilePass
{
    int attempt = 0;
    SemanticEditResult result;
    QList<QUrl> changed;
    QString output;   // every check's output under its own header, in the order they finished
    bool errors = false;
    qsizetype pending = 0;
};

} // namespace doveraz
