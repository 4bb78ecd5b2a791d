#pragma once

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QUrl>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace doveraz {

class ProgressSpinner;

// The window-modal sheet that runs the server project generator and, on success, hands the folder
// to open to onCreated once, before it closes.
//
// The run is awaited on the GUI thread (the generator sends its own file and tool work to a
// worker) and is neither kept nor cancelled: every step after an await checks that the sheet
// still exists. While it runs, Cancel, Escape and the close button are all refused, since the
// generator would go on writing behind a closed sheet.
class CreateVaporProjectView : public QDialog
{
    Q_OBJECT

public:
    explicit CreateVaporProjectView(std::function<void(const QUrl &)> onCreated, QWidget *parent = nullptr);
    ~CreateVaporProjectView() override;

    QString projectName() const { return m_projectName; }
    QString appDescription() const { return m_appDescription; }
    bool isCreating() const { return m_isCreating; }
    QString statusMessage() const { return m_statusMessage; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }

    // The generator's progress callback: stores text as the status shown while creating.
    void updateStatus(const QString &text);

public slots:
    // The "Create Project" action: returns at once, the generator runs on.
    void create();
    void reject() override;

signals:
    void statusMessageChanged(const QString &text);

private:
    QCoro::Task<> runCreation(QString name, QString description);
    QWidget *buildNameBlock();
    QWidget *buildDescriptionBlock();
    void render();

    std::function<void(const QUrl &)> m_onCreated;
    QString m_projectName = QStringLiteral("My Vapor API");
    QString m_appDescription = QStringLiteral("A todo list application for teams to manage tasks and projects.");
    bool m_isCreating = false;
    QString m_statusMessage;
    std::optional<QString> m_errorMessage;

    QLineEdit *m_nameField = nullptr;
    QPlainTextEdit *m_descriptionEditor = nullptr;
    QWidget *m_statusRow = nullptr;
    ProgressSpinner *m_spinner = nullptr;
    QLabel *m_statusLabel = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_createButton = nullptr;
};

} // namespace doveraz
