#pragma once

#include "Doveraz/LLM/LLMProvider.h"

namespace doveraz {

// What callers program against: the same operations as a provider.
class LLMService
{
public:
    virtual ~LLMService() = default;

    virtual QCoro::Task<QString> summarize(QList<ChatGPTMessage> messages) = 0;
    virtual QCoro::Task<QString> chat(QString model, QList<ChatGPTMessage> messages) = 0;
    virtual QCoro::Task<QString> chatStream(QString model, QList<ChatGPTMessage> messages,
                                            CloudStreamUpdateHandler onUpdate) = 0;
    virtual QCoro::Task<SemanticEditResult> semanticEditStream(QString model, QString composedMessage,
                                                               QString selectedText, QList<QUrl> files,
                                                               std::optional<QString> errorContext,
                                                               CloudStreamUpdateHandler onUpdate) = 0;
};

} // namespace doveraz
