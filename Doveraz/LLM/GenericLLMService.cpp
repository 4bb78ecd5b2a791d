/*
 * Forwards the four model operations to the back end, each as a coroutine that awaits the matching
 * back-end call and returns its result. Nothing is caught here, so an exception from the awaited
 * call reaches whoever awaits the outer task. The calls share only the back-end pointer, which
 * they read and never replace.
 */
#include "Doveraz/LLM/GenericLLMService.h"

namespace doveraz {

// Each call keeps the back end alive until its task ends.

QCoro::Task<QString> GenericLLMService::summarize(QList<ChatGPTMessage> messages)
{
    // The copy lives in the coroutine's frame, so it outlasts a suspension even if this service is
    // destroyed meanwhile; nothing after this line touches a member.
    const std::shared_ptr<LLMProvider> backend = m_backend;
    co_return co_await backend->summarize(std::move(messages));
}

QCoro::Task<QString> GenericLLMService::chat(QString model, QList<ChatGPTMessage> messages)
{
    const std::shared_ptr<LLMProvider> backend = m_backend;
    co_return co_await backend->chat(std::move(model), std::move(messages));
}

QCoro::Task<QString> GenericLLMService::chatStream(QString model, QList<ChatGPTMessage> messages,
                                                   CloudStreamUpdateHandler onUpdate, CancellationToken cancellation)
{
    // Handler and token are taken by value and so belong to this frame until they are moved into
    // the back end's call.
    const std::shared_ptr<LLMProvider> backend = m_backend;
    co_return co_await backend->chatStream(std::move(model), std::move(messages), std::move(onUpdate),
                                           std::move(cancellation));
}

QCoro::Task<SemanticEditResult> GenericLLMService::semanticEditStream(QString model, QString composedMessage,
                                                                      QString selectedText, QList<QUrl> files,
                                                                      std::optional<QString> errorContext,
                                                                      CloudStreamUpdateHandler onUpdate,
                                                                      CancellationToken cancellation)
{
    const std::shared_ptr<LLMProvider> backend = m_backend;
    co_return co_await backend->semanticEditStream(std::move(model), std::move(composedMessage),
                                                   std::move(selectedText), std::move(files),
                                                   std::move(errorContext), std::move(onUpdate), std::move(cancellation));
}

} // namespace doveraz
