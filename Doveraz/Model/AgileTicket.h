#pragma once

#include "Platform/Persistence/PersistentModel.h"
#include "Doveraz/Model/TicketStatus.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QSet>

#include <optional>

Q_MOC_INCLUDE("Doveraz/Model/GitDiff.h")
Q_MOC_INCLUDE("Doveraz/Model/Project.h")

namespace doveraz {

class GitDiff;
class Project;

// One agile ticket: the work the model carries out on the project, its board
// column, its outcome and the per-file diffs it recorded. Deleting it deletes
// its diffs; setting status to deleted deletes nothing.
class AgileTicket final : public PersistentModel
{
    Q_OBJECT
    Q_PROPERTY(QUuid id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString summary READ summary WRITE setSummary NOTIFY summaryChanged)
    Q_PROPERTY(QString creator READ creator WRITE setCreator NOTIFY creatorChanged)
    Q_PROPERTY(std::optional<QUuid> creatorId READ creatorId WRITE setCreatorId NOTIFY creatorIdChanged)
    Q_PROPERTY(QString assignee READ assignee WRITE setAssignee NOTIFY assigneeChanged)
    Q_PROPERTY(std::optional<QUuid> assigneeId READ assigneeId WRITE setAssigneeId NOTIFY assigneeIdChanged)
    Q_PROPERTY(doveraz::TicketStatus status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(QUrl mainFile READ mainFile WRITE setMainFile NOTIFY mainFileChanged)
    Q_PROPERTY(QDateTime createdAt READ createdAt WRITE setCreatedAt NOTIFY createdAtChanged)
    Q_PROPERTY(QDateTime updatedAt READ updatedAt WRITE setUpdatedAt NOTIFY updatedAtChanged)
    Q_PROPERTY(QList<QUrl> associatedFilesArray READ associatedFilesArray WRITE setAssociatedFilesArray NOTIFY associatedFilesArrayChanged)
    Q_PROPERTY(QList<QUrl> attachments READ attachments WRITE setAttachments NOTIFY attachmentsChanged)
    Q_PROPERTY(QList<QUrl> newFileRequests READ newFileRequests WRITE setNewFileRequests NOTIFY newFileRequestsChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(std::optional<QString> completionSummary READ completionSummary WRITE setCompletionSummary NOTIFY completionSummaryChanged)
    Q_PROPERTY(doveraz::Project *parent READ parent WRITE setParent NOTIFY parentChanged)
    Q_PROPERTY(QList<doveraz::GitDiff *> gitDiff READ gitDiff WRITE setGitDiff NOTIFY gitDiffChanged)

public:
    enum Field : int {
        IdField,
        TitleField,
        SummaryField,
        CreatorField,
        CreatorIdField,
        AssigneeField,
        AssigneeIdField,
        StatusField,
        MainFileField,
        CreatedAtField,
        UpdatedAtField,
        AssociatedFilesArrayField,
        AttachmentsField,
        NewFileRequestsField,
        ErrorMessageField,
        CompletionSummaryField,
        ParentField,
        GitDiffField
    };

    // What a new ticket holds, named at the call:
    // new AgileTicket({.title = ..., .status = ...}). Unnamed fields are empty;
    // the id is a new one. Every field has its initialiser, so a call that
    // names only some is no missing-initialiser warning.
    struct Fields
    {
        QUuid id = QUuid::createUuid();
        QString title{};
        QString summary{};
        QString creator{};
        std::optional<QUuid> creatorId{};
        QString assignee{};
        std::optional<QUuid> assigneeId{};
        TicketStatus status = TicketStatus::backlog;
        QUrl mainFile{};
        QDateTime createdAt{};
        QDateTime updatedAt{};
        QSet<QUrl> associatedFiles{};
        QList<QUrl> attachments{};
        QList<QUrl> newFileRequests{};
        std::optional<QString> errorMessage{};
        std::optional<QString> completionSummary{};
        Project *parent = nullptr;
        QList<GitDiff *> gitDiff{};
    };

    explicit AgileTicket(const Fields &fields, QObject *owner = nullptr);
    ~AgileTicket() override;

    static const EntitySchema &schema();

    QUuid id() const;
    void setId(const QUuid &newValue);
    QString title() const;
    void setTitle(const QString &newValue);
    QString summary() const;
    void setSummary(const QString &newValue);
    QString creator() const;
    void setCreator(const QString &newValue);
    std::optional<QUuid> creatorId() const;
    void setCreatorId(const std::optional<QUuid> &newValue);
    QString assignee() const;
    void setAssignee(const QString &newValue);
    std::optional<QUuid> assigneeId() const;
    void setAssigneeId(const std::optional<QUuid> &newValue);
    TicketStatus status() const;
    void setStatus(const TicketStatus &newValue);
    QUrl mainFile() const;
    void setMainFile(const QUrl &newValue);
    QDateTime createdAt() const;
    void setCreatedAt(const QDateTime &newValue);
    QDateTime updatedAt() const;
    void setUpdatedAt(const QDateTime &newValue);
    QList<QUrl> associatedFilesArray() const;
    void setAssociatedFilesArray(const QList<QUrl> &newValue);
    QList<QUrl> attachments() const;
    void setAttachments(const QList<QUrl> &newValue);
    QList<QUrl> newFileRequests() const;
    void setNewFileRequests(const QList<QUrl> &newValue);
    std::optional<QString> errorMessage() const;
    void setErrorMessage(const std::optional<QString> &newValue);
    std::optional<QString> completionSummary() const;
    void setCompletionSummary(const std::optional<QString> &newValue);
    Project *parent() const;
    void setParent(Project *newValue);
    QList<GitDiff *> gitDiff() const;
    void setGitDiff(const QList<GitDiff *> &newValue);

    // Equal exactly when the ids are equal, whatever the other fields hold.
    bool operator==(const AgileTicket &other) const { return id() == other.id(); }
    bool operator!=(const AgileTicket &other) const { return id() != other.id(); }

    // Six new detached tickets for demonstration (backlog, work queue, work queue,
    // backlog, completed, completed), their files named inside "AgileTicketDemo"
    // of the temporary folder. The caller owns them.
    static QList<AgileTicket *> sampleTickets();

signals:
    void idChanged();
    void titleChanged();
    void summaryChanged();
    void creatorChanged();
    void creatorIdChanged();
    void assigneeChanged();
    void assigneeIdChanged();
    void statusChanged();
    void mainFileChanged();
    void createdAtChanged();
    void updatedAtChanged();
    void associatedFilesArrayChanged();
    void attachmentsChanged();
    void newFileRequestsChanged();
    void errorMessageChanged();
    void completionSummaryChanged();
    void parentChanged();
    void gitDiffChanged();
    // After any field's own signal, with the Field that changed: one
    // connection for a view that follows many fields of many tickets.
    void fieldChanged(int field);

protected:
    void emitMemberChanged(int member) override;

private:
    // A blank record that the store fills from stored data.
    explicit AgileTicket(QObject *owner);
};

// Every field change of the tickets of one thread, and every ticket's end,
// on one object: a view that follows the fields of thousands of tickets (the
// board) makes one connection, not one or two per ticket. Only the tickets
// of the thread the object lives on (that of the view that first asks for
// it) are announced.
class AgileTicketChanges : public QObject
{
    Q_OBJECT

public:
    static AgileTicketChanges &shared();
    // The shared object when it lives on this thread; else none.
    static AgileTicketChanges *ofThisThread();

signals:
    // After the ticket's own signals.
    void fieldChanged(doveraz::AgileTicket *ticket, int field);
    // The ticket is mid-destruction: only its address may be used.
    void ticketGone(doveraz::AgileTicket *ticket);

private:
    AgileTicketChanges() = default;
};

inline size_t qHash(const AgileTicket &record, size_t seed = 0)
{
    return qHash(record.id(), seed);
}

} // namespace doveraz
