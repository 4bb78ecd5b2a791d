#pragma once

#include "Doveraz/LLM/ChatGPTMessage.h"
#include "Doveraz/LLM/CloudStreamEventKind.h"
#include "Platform/Foundation/CancellationToken.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QMap>
#include <QUrl>

#include <optional>

namespace doveraz {

// The edited files under their file names, and "summary"; a null value stays as no text.
using SemanticEditResult = QMap<QString, std::optional<QString>>;

// A back end that talks to a model service. The model always comes from the caller.
class LLMProvider
{
public:
    virtual ~LLMProvider() = default;

    virtual QCoro::Task<QString> summarize(QList<ChatGPTMessage> messages) = 0;
    virtual QCoro::Task<QString> chat(QString model, QList<ChatGPTMessage> messages) = 0;
    // onUpdate is called synchronously for each event, in stream order. A
    // cancelled token ends the stream at once: the await throws CancelledError.
    virtual QCoro::Task<QString> chatStream(QString model, QList<ChatGPTMessage> messages,
                                            CloudStreamUpdateHandler onUpdate,
                                            CancellationToken cancellation = CancellationToken()) = 0;
    virtual QCoro::Task<SemanticEditResult> semanticEditStream(QString model, QString composedMessage,
                                                               QString selectedText, QList<QUrl> files,
                                                               std::optional<QString> errorContext,
                                                               CloudStreamUpdateHandler onUpdate,
                                                               CancellationToken cancellation = CancellationToken()) = 0;
};

} // namespace doveraz
