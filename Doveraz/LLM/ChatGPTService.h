#pragma once

#include "Doveraz/Generators/AutogenRelationStruct.h"
#include "Doveraz/LLM/ChatGPTMessage.h"
#include "Doveraz/LLM/ModelListRequest.h"

#include <QList>
#include <QString>

namespace doveraz {

// The client of the OpenAI Responses API and the builders of the message
// lists sent to language models. Static members only.
class ChatGPTService
{
public:
    ChatGPTService() = delete;

    // ---- prompt builders (no state, no I/O) ----

    // System prompt, one developer message per context file ("Context Source N"),
    // the history as it stands, then the prompt as a developer message.
    static QList<ChatGPTMessage> contextMessages(const QList<QString> &contexts, const QString &prompt,
                                                 const QList<ChatGPTMessage> &history);
    // The ten messages of the data-model design step; the description goes last, as the user's.
    static QList<ChatGPTMessage> dataModelMessages(const QString &description);
    // Asks for routes that create related models and attach them to the parent:
    // the parent's source, a note on async lookups, one message per relation
    // whose destination is among models, then the controller to update.
    static QList<ChatGPTMessage> controllerUpdateMessages(const QString &controllerSource,
                                                          const ModelListRequest::GeneratedModel &parentModel,
                                                          const QList<ModelListRequest::GeneratedModel> &models,
                                                          const QList<AutogenRelationStruct> &relations);
};

} // namespace doveraz
