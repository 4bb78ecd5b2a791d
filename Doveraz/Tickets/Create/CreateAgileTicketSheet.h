#pragma once

#include "Doveraz/Index/SemanticIndex.h"
#include "Doveraz/Index/SemanticVectorStore.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Tickets/Create/CreateAgileTicketForm.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QFrame;
class QLabel;
class QMessageBox;
class QPushButton;

namespace doveraz {

class AgileTicketService;
class AuthenticationManager;
class FileChooserSheet;
class Project;
class ProgressSpinner;

// The sheet in which the user writes a new ticket or edits one: title,
// people, summary, main file, attachments (picked in the file chooser over a
// semantic search of the form's text) and the files the ticket asks to create.
// It never closes itself: the presenter closes it in onCreate and onCancel.
// The fields are a CreateAgileTicketForm showing the sheet's state; the
// ticket is stored by AgileTicketSaver.
//
// Failures of saving and deleting are shown in the sheet, which then stays
// open with the form as it was, so the user can try again. That includes an
// edit whose upload fails: it is saved locally, and closing as if it had
// reached the server would let the next merge put the server's copy back.
class CreateAgileTicketSheet : public QDialog
{
    Q_OBJECT

public:
    using Hit = SemanticVectorStore::SearchHit;

    struct Inputs
    {
        std::shared_ptr<SemanticIndex> vectorIndex;
        SemanticIndex::FileMap fileMap;
        QPointer<AgileTicket> ticketToEdit;
        std::optional<QString> initialSummary;
        QPointer<AgileTicketService> service;
        QPointer<Project> project;
        std::function<void(AgileTicket *)> onCreate;
        std::function<void()> onCancel;
    };

    // The keyboard focus among the four text inputs.
    using Field = CreateAgileTicketForm::Field;

    // The display name a new ticket's creator gets.
    static const QString defaultCreatorName;
    static const QString defaultAssigneeName;

    // The signed-in user comes from the view environment of parent.
    explicit CreateAgileTicketSheet(Inputs inputs, QWidget *parent = nullptr);
    ~CreateAgileTicketSheet() override;

    bool isEditing() const;
    // Title not blank and a main file chosen.
    bool canSave() const;
    // Where the typed new-file path points: beside the main file, else in the
    // project folder, else relative to the current directory.
    QUrl newFileURL() const;
    // The typed path is not blank and nothing exists there yet.
    bool canAddNewFile() const;
    void addNewFile();
    void removeNewFileRequest(const QUrl &url);
    // The Create/Save button: saves a copy of the form in a task.
    void submit();
    // "Choose…" and "Manage files…": searches, then opens the chooser.
    void openFileChooser();
    // The Delete button of the confirmation.
    void confirmDelete();
    // The semantic search's text: title, main file name and summary as typed,
    // an empty line between them.
    QString contextQuery() const;
    // Hits by distance, nearest first; equal distances keep their order.
    static QList<Hit> sortedByDistance(QList<Hit> hits);

    const QString &title() const { return m_state.title; }
    const QString &summary() const { return m_state.summary; }
    const QString &creator() const { return m_state.creator; }
    const QString &assignee() const { return m_state.assignee; }
    const std::optional<QUrl> &mainFile() const { return m_state.mainFile; }
    const QSet<QUrl> &associatedFiles() const { return m_state.associatedFiles; }
    const QList<QUrl> &newFileRequests() const { return m_state.newFileRequests; }
    const QList<Hit> &searchHits() const { return m_searchHits; }
    bool isSearching() const { return m_state.isSearching; }
    bool isSaving() const { return m_state.isSaving; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    std::optional<Field> focusedField() const;
    FileChooserSheet *fileChooser() const;
    QMessageBox *deleteConfirmation() const;

    // Escape is the Cancel button.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    using State = CreateAgileTicketForm::State;

    void onAppear();
    QCoro::Task<> save(AgileTicket::Fields fields);
    QCoro::Task<> deleteTicket(QPointer<AgileTicket> ticket);
    void showSaveFailure(const QString &message);
    QCoro::Task<> searchContextFiles();
    void showFileChooser();
    void closeFileChooser();
    void askToDelete();
    void render();
    void setMainFile(const std::optional<QUrl> &file);
    void setAssociatedFiles(const QSet<QUrl> &files);
    AuthenticationManager *authManager() const;

    Inputs m_inputs;

    State m_state;
    QList<Hit> m_searchHits;
    std::optional<QString> m_errorMessage;

    ProgressSpinner *m_savingSpinner;
    QFrame *m_errorBanner;
    QLabel *m_errorText;
    CreateAgileTicketForm *m_form;
    QPushButton *m_deleteButton = nullptr;
    QPushButton *m_cancelButton;
    QPushButton *m_saveButton;

    QPointer<FileChooserSheet> m_fileChooser;
    QPointer<QMessageBox> m_deleteConfirmation;
};

} // namespace doveraz
