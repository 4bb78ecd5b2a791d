#pragma once

#include "Platform/Persistence/PersistentModel.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

Q_MOC_INCLUDE("Doveraz/Model/Project.h")

namespace doveraz {

class Project;

// One turn of a chat about a project: the user's message ("user") or the
// model's reply ("assistant"). Lists identify it by id; equality is by record.
class LLMConversationMessage final : public PersistentModel
{
    Q_OBJECT
    Q_PROPERTY(QUuid id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(QString role READ role WRITE setRole NOTIFY roleChanged)
    Q_PROPERTY(QDateTime dateSent READ dateSent WRITE setDateSent NOTIFY dateSentChanged)
    Q_PROPERTY(std::optional<qint64> tokenCount READ tokenCount WRITE setTokenCount NOTIFY tokenCountChanged)
    Q_PROPERTY(doveraz::Project *parent READ parent WRITE setParent NOTIFY parentChanged)

public:
    enum Field : int {
        IdField,
        ModelField,
        MessageField,
        RoleField,
        DateSentField,
        TokenCountField,
        ParentField
    };

    // Makes a new random id.
    LLMConversationMessage(const QString &model, const QString &message, const QString &role,
                           const QDateTime &dateSent, std::optional<qint64> tokenCount, Project *parent,
                           QObject *owner = nullptr);

    static const EntitySchema &schema();

    QUuid id() const;
    void setId(const QUuid &newValue);
    QString model() const;
    void setModel(const QString &newValue);
    QString message() const;
    void setMessage(const QString &newValue);
    QString role() const;
    void setRole(const QString &newValue);
    QDateTime dateSent() const;
    void setDateSent(const QDateTime &newValue);
    std::optional<qint64> tokenCount() const;
    void setTokenCount(const std::optional<qint64> &newValue);
    Project *parent() const;
    void setParent(Project *newValue);

    // The same stored record (or the same object before its first save).
    bool operator==(const LLMConversationMessage &other) const { return isSameRecord(other); }
    bool operator!=(const LLMConversationMessage &other) const { return !isSameRecord(other); }

signals:
    void idChanged();
    void modelChanged();
    void messageChanged();
    void roleChanged();
    void dateSentChanged();
    void tokenCountChanged();
    void parentChanged();

protected:
    void emitMemberChanged(int member) override;

private:
    // A blank record that the store fills from stored data.
    explicit LLMConversationMessage(QObject *owner);
};

inline size_t qHash(const LLMConversationMessage &record, size_t seed = 0)
{
    return record.recordHash(seed);
}

} // namespace doveraz
