#pragma once

#include "Doveraz/Chat/Engine/SuggestedTicket.h"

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

class QFrame;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace doveraz {

class AgileTicket;
class AgileTicketService;
class ModelContext;
class Project;
class ProgressSpinner;

// The sheet in which the user reviews the tickets a chat reply proposed,
// ticks the ones to keep and creates them, through the ticket service when
// there is one, else in the window's store (the view environment's model
// context). Every proposal is ticked when the sheet appears.
//
// The model names files freely; each is resolved against the project's files
// and folder, and one that lands outside the project folder (links followed)
// is not used: an outside main file becomes the "Unknown" placeholder, an
// outside attachment or new file is left out, each with a console line.
class PendingAgileTicketSheet : public QDialog
{
    Q_OBJECT

public:
    // The files of one proposal as the created ticket gets them.
    struct ResolvedFiles
    {
        QUrl mainFile;
        QList<QUrl> attachments;
        QList<QUrl> newFiles;
    };

    PendingAgileTicketSheet(QList<SuggestedTicket> suggestedTickets, QPointer<Project> project,
                            AgileTicketService *service, std::function<void(const QList<AgileTicket *> &)> onCreate,
                            std::function<void()> onCancel, QWidget *parent = nullptr);
    ~PendingAgileTicketSheet() override;

    // The file URL a model-written path names: a project file of that name, else
    // one whose URL ends with the path, else the path below the project folder;
    // an absolute path or one without a project as it stands; nothing at all
    // gives the relative "Unknown".
    QUrl resolveFileURL(const std::optional<QString> &path) const;
    // Each proposal's files resolved and checked against the project folder.
    QList<ResolvedFiles> resolveFiles(const QList<SuggestedTicket> &proposals) const;
    // The same, the project's stored files read off the GUI thread: what
    // Create uses. An empty list when the sheet is gone meanwhile.
    QCoro::Task<QList<ResolvedFiles>> resolveFilesOffGuiThread(QList<SuggestedTicket> proposals);
    // Creates the tickets one after another, then hands them to onCreate and
    // closes; stays open when every creation failed.
    QCoro::Task<> createSelectedTickets(QList<SuggestedTicket> selected);
    // The Create button.
    void create();

    const QList<SuggestedTicket> &suggestedTickets() const { return m_suggestedTickets; }
    const QSet<QUuid> &selectedTicketIDs() const { return m_selectedTicketIDs; }
    bool allSelected() const;
    void toggleAll();
    void toggle(const QUuid &id);
    bool isSaving() const { return m_isSaving; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }

    // The chips under a proposal, left to right, as their texts.
    static QStringList chipTexts(const SuggestedTicket &ticket);
    static const QString unknownFileName;

    // Escape is the Cancel button.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    class FileLookup;
    QList<ResolvedFiles> resolveFiles(const FileLookup &lookup, const QList<SuggestedTicket> &proposals) const;
    void cancel();
    void render();
    QWidget *makeRow(const SuggestedTicket &ticket, QWidget *parent);
    ModelContext *modelContext() const;

    QList<SuggestedTicket> m_suggestedTickets;
    QPointer<Project> m_project;
    QPointer<AgileTicketService> m_service;
    std::function<void(const QList<AgileTicket *> &)> m_onCreate;
    std::function<void()> m_onCancel;
    QSet<QUuid> m_selectedTicketIDs;
    bool m_isSaving = false;
    std::optional<QString> m_errorMessage;

    ProgressSpinner *m_spinner;
    QFrame *m_errorBanner;
    QLabel *m_errorText;
    QToolButton *m_selectAllBox;
    QLabel *m_selectAllText;
    QList<QToolButton *> m_rowBoxes;
    QPushButton *m_cancelButton;
    QPushButton *m_createButton;
};

} // namespace doveraz
