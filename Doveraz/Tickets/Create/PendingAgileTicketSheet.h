#pragma once

#include "Doveraz/Tickets/Create/SuggestedTicket.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace doveraz {

class AgileTicket;
class AgileTicketService;
class ProgressSpinner;
class Project;

// The sheet that lists the tickets a chat reply proposed, with check boxes,
// and creates the chosen ones in list order (through the ticket service when
// given one, else in the presenter's store). A proposal naming a file outside
// the project folder is refused: the model's text decides which files a
// ticket's edits may touch. It dismisses itself after creating and after a
// cancel; it stays open with the error when every chosen creation failed.
//
// An interim form: the chips and the finer look come with the ticket-creation
// work, in place.
class PendingAgileTicketSheet : public QDialog
{
    Q_OBJECT

public:
    static const QString creatorName;
    static const QString assigneeName;

    PendingAgileTicketSheet(QList<SuggestedTicket> suggestedTickets, QPointer<Project> project,
                            AgileTicketService *service, std::function<void(const QList<AgileTicket *> &)> onCreate,
                            std::function<void()> onCancel, QWidget *parent = nullptr);

    const QSet<QUuid> &selectedTicketIDs() const { return m_selectedTicketIDs; }
    bool isSaving() const { return m_isSaving; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }

    // The file a proposal names: a project file of that name, one whose URL
    // ends with the path, the path below the project's folder, else the path
    // itself; "Unknown" when it names none.
    static QUrl resolveFileURL(const Project *project, const std::optional<QString> &path);

    // Creates the proposals one after another; never throws.
    QCoro::Task<> createSelectedTickets(QList<SuggestedTicket> selected);

    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void startCreation();
    void render();
    // Throws EditFileError when the file lies outside the project folder.
    void requireInsideProject(const QUrl &file) const;

    const QList<SuggestedTicket> m_suggestedTickets;
    const QPointer<Project> m_project;
    const QPointer<AgileTicketService> m_service;
    const std::function<void(const QList<AgileTicket *> &)> m_onCreate;
    const std::function<void()> m_onCancel;

    QSet<QUuid> m_selectedTicketIDs;
    bool m_isSaving = false;
    std::optional<QString> m_errorMessage;
    bool m_rendering = false;

    ProgressSpinner *m_spinner;
    QLabel *m_error;
    QCheckBox *m_selectAll;
    QListWidget *m_list;
    QPushButton *m_cancel;
    QPushButton *m_create;
};

} // namespace doveraz
