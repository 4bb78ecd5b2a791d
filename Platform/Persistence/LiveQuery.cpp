/*
 * Runs its fetch once when built and again at each storeDidChange of its context, replacing the
 * result list before changed() goes out.
 */
#include "Platform/Persistence/LiveQuery.h"

#include "Platform/Foundation/Console.h"

namespace doveraz {

LiveQueryBase::LiveQueryBase(ModelContext &context, const EntitySchema &schema, FetchDescriptor descriptor,
                             QObject *parent)
    : QObject(parent), m_context(&context), m_schema(schema), m_descriptor(std::move(descriptor))
{
    connect(&context, &ModelContext::storeDidChange, this, &LiveQueryBase::refetch);
    // Emits changed() before anyone can have connected to it, so a new owner reads models() for
    // the first results.
    refetch();
}

void LiveQueryBase::refetch()
{
    if (!m_context)
        return;
    try {
        m_models = m_context->fetch(m_schema, m_descriptor);
    } catch (const std::exception &error) {
        Console::line(QStringLiteral("Store live query %1 error: %2").arg(m_schema.name, QString::fromUtf8(error.what())));
        return;
    }
    emit changed();
}

} // namespace doveraz
