#pragma once

#include "Platform/Persistence/FetchDescriptor.h"
#include "Platform/Persistence/ModelContext.h"

#include <QObject>
#include <QPointer>

namespace doveraz {

// A fetch that keeps itself current: it refetches after every save of its
// context and after every save of another context that its context took in,
// then emits changed(). Lives on its context's thread.
class LiveQueryBase : public QObject
{
    Q_OBJECT

public:
    LiveQueryBase(ModelContext &context, const EntitySchema &schema, FetchDescriptor descriptor,
                  QObject *parent = nullptr);

    const QList<PersistentModel *> &models() const { return m_models; }
    // A failed fetch keeps the last results and is written to the console.
    void refetch();

signals:
    void changed();

private:
    QPointer<ModelContext> m_context;
    const EntitySchema &m_schema;
    FetchDescriptor m_descriptor;
    QList<PersistentModel *> m_models;
};

template<class T> class LiveQuery : public LiveQueryBase
{
public:
    explicit LiveQuery(ModelContext &context, FetchDescriptor descriptor = {}, QObject *parent = nullptr)
        : LiveQueryBase(context, T::schema(), std::move(descriptor), parent)
    {
    }

    QList<T *> results() const
    {
        QList<T *> out;
        for (PersistentModel *m : models())
            out.append(static_cast<T *>(m));
        return out;
    }
};

} // namespace doveraz
