#pragma once

#include "Doveraz/Index/SemanticIndex.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace doveraz {

class AgileTicket;
class AgileTicketService;
class Project;

// The sheet that creates a ticket or edits one: title, summary, status and
// main file, stored and uploaded through the ticket service. It does not close
// itself: the presenter closes it in onCreate and onCancel. Saving failures
// are shown in the sheet.
//
// An interim form: the semantic file help, people and attachments come with
// the ticket-creation work, in place.
class CreateAgileTicketSheet : public QDialog
{
    Q_OBJECT

public:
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

    // The display name a new ticket's creator gets.
    static const QString defaultCreatorName;

    explicit CreateAgileTicketSheet(Inputs inputs, QWidget *parent = nullptr);

    void reject() override;

private:
    QCoro::Task<> save();

    Inputs m_inputs;
    QLineEdit *m_title;
    QPlainTextEdit *m_summary;
    QComboBox *m_status;
    QLineEdit *m_mainFile;
    QLabel *m_error;
    QPushButton *m_save;
};

} // namespace doveraz
