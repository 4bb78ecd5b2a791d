/*
 * Declares a service that owns a share of one back end and implements the provider interface by
 * delegating to it. The back end is fixed at construction and serves every later call.
 */
#pragma once

#include "Doveraz/LLM/LLMService.h"

#include <memory>

namespace doveraz {

// Passes every call to its back end unchanged, results and failures alike.
class GenericLLMService : public LLMService
{
public:
    // The pointer must not be null: it is not checked here, and each operation dereferences it.
    explicit GenericLLMService(std::shared_ptr<LLMProvider> backend) : m_backend(std::move(backend)) {}

    // A reference to the member, valid only while this service lives; copy the pointer to hold the
    // back end longer.
    const std::shared_ptr<LLMProvider> &backend() const { return m_backend; }

    QCoro::Task<QString> summarize(QList<ChatGPTMessage> messages) override;
    QCoro::Task<QString> chat(QString model, QList<ChatGPTMessage> messages) override;
    // Default arguments follow the static type of the call, so this one has to stay equal to the
    // one in LLMProvider.
    QCoro::Task<QString> chatStream(QString model, QList<ChatGPTMessage> messages, CloudStreamUpdateHandler onUpdate,
                                    CancellationToken cancellation = CancellationToken()) override;
    QCoro::Task<SemanticEditResult> semanticEditStream(QString model, QString composedMessage, QString selectedText,
                                                       QList<QUrl> files, std::optional<QString> errorContext,
                                                       CloudStreamUpdateHandler onUpdate,
                                                       CancellationToken cancellation = CancellationToken()) override;

private:
    std::shared_ptr<LLMProvider> m_backend;
};

} // namespace doveraz
