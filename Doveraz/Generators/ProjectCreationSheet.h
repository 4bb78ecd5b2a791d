#pragma once

#include "Doveraz/Generators/Create.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace doveraz {

// The window-modal sheet of the new-project panel that runs one project
// generator and, on success, hands the folder to open to onCreated once,
// before it closes.
//
// While a run goes on the sheet cannot be left: Cancel is disabled, and
// Escape, the close button and reject() are refused, so a run that was
// started always reports to the sheet, and one sheet runs at most one
// generation. A failure shows its message in red and leaves the sheet open;
// the next press clears it before anything runs. A run that made the project
// but left a step of its own undone (the database, the packages) hands the
// folder on all the same, closes, and then hands what was left undone to the
// notice handler, which shows it over the opened project (without one, a
// message box over the sheet's window says it).
//
// The sheet is a column with a fixed width whose height follows what it
// shows: the title, the subclass's inputs (the name block among them), the
// error text and the centred Cancel and create buttons. The inputs stay
// editable while a run goes on; a run works on the values taken at the press.
class ProjectCreationSheet : public QDialog
{
    Q_OBJECT

public:
    struct Form
    {
        QString title;       // the headline, and the window's title
        QString projectName; // the name field's first text
        QString createText;  // the create button's text
        int width = 0;
    };

    ~ProjectCreationSheet() override;

    QString projectName() const { return m_projectName; }
    bool isCreating() const { return m_isCreating; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    // Given the folder and what the run left undone, after the sheet closed.
    using NoticeHandler = std::function<void(const QUrl &folder, const QString &notice)>;
    void setNoticeHandler(NoticeHandler handler) { m_noticeHandler = std::move(handler); }
    // The notice in a window-modal message box over a window ("createdProjectNotice").
    static QWidget *showNotice(const QString &notice, QWidget *over);

public slots:
    // The create button's action: returns at once, the generator runs on.
    virtual void create() = 0;
    void reject() override;

protected:
    ProjectCreationSheet(const Form &form, std::function<void(const QUrl &)> onCreated, QWidget *parent);

    // Where the subclass puts its rows, between the title and the error text.
    QVBoxLayout *inputs() const { return m_inputs; }
    // "Project Name" over the name field, for the subclass to place.
    QWidget *nameBlock() const { return m_nameBlock; }

    // Whether the inputs as typed (untrimmed) let a run start.
    virtual bool hasRequiredInputs() const { return !m_projectName.isEmpty(); }
    // Shows the state; a subclass that shows more extends it.
    virtual void render();

    // Starts a run if one may start: the flag goes up and an earlier error goes.
    bool beginCreating();
    // Awaits the run and ends it: the folder to the callback, then the sheet
    // closes, then a notice goes to the handler; or the run's error in red, a
    // failed tool's last lines below its message. Nothing after a run's end
    // touches a sheet that is gone.
    QCoro::Task<> finishCreating(QCoro::Task<Create::CreatedProject> run);
    // A synchronous generator on a worker, as a run: it must not touch the sheet.
    static QCoro::Task<Create::CreatedProject> onWorker(std::function<Create::CreatedProject()> generate);

private:
    void buildNameBlock(const QString &projectName);
    void fitHeight();

    std::function<void(const QUrl &)> m_onCreated;
    const int m_width;
    QString m_projectName;
    bool m_isCreating = false;
    std::optional<QString> m_errorMessage;
    NoticeHandler m_noticeHandler;

    QVBoxLayout *m_inputs = nullptr;
    QWidget *m_nameBlock = nullptr;
    QLineEdit *m_nameField = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_createButton = nullptr;
};

} // namespace doveraz
