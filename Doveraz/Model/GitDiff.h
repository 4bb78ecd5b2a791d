#pragma once

#include "Platform/Persistence/PersistentModel.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

Q_MOC_INCLUDE("Doveraz/Model/AgileTicket.h")

namespace doveraz {

class AgileTicket;

// The change one ticket made to one file: its name, a free-text kind of change
// ("Modified") and the diff text.
class GitDiff final : public PersistentModel
{
    Q_OBJECT
    Q_PROPERTY(QUuid id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString filename READ filename WRITE setFilename NOTIFY filenameChanged)
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(QString changes READ changes WRITE setChanges NOTIFY changesChanged)
    Q_PROPERTY(doveraz::AgileTicket *ticket READ ticket WRITE setTicket NOTIFY ticketChanged)

public:
    enum Field : int {
        IdField,
        FilenameField,
        StatusField,
        ChangesField,
        TicketField
    };

    GitDiff(const QUuid &id, const QString &filename, const QString &status, const QString &changes,
            QObject *owner = nullptr);

    static const EntitySchema &schema();

    QUuid id() const;
    void setId(const QUuid &newValue);
    QString filename() const;
    void setFilename(const QString &newValue);
    QString status() const;
    void setStatus(const QString &newValue);
    QString changes() const;
    void setChanges(const QString &newValue);
    AgileTicket *ticket() const;
    void setTicket(AgileTicket *newValue);

    // Equal exactly when the ids are equal, whatever the other fields hold.
    bool operator==(const GitDiff &other) const { return id() == other.id(); }
    bool operator!=(const GitDiff &other) const { return id() != other.id(); }

signals:
    void idChanged();
    void filenameChanged();
    void statusChanged();
    void changesChanged();
    void ticketChanged();

protected:
    void emitMemberChanged(int member) override;

private:
    // A blank record that the store fills from stored data.
    explicit GitDiff(QObject *owner);
};

inline size_t qHash(const GitDiff &record, size_t seed = 0)
{
    return qHash(record.id(), seed);
}

} // namespace doveraz
