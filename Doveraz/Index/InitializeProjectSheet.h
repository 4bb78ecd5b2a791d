#pragma once

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace doveraz {

class ModelContext;

// The sheet that turns a plain folder into a project: it creates the project
// on the backend, records it in the store with the backend's id, writes the
// folder's default configuration file, closes and calls onSuccess.
class InitializeProjectSheet : public QDialog
{
    Q_OBJECT

public:
    InitializeProjectSheet(const QUrl &folderUrl, ModelContext &modelContext, std::function<void()> onSuccess,
                           QWidget *parent = nullptr);
    ~InitializeProjectSheet() override;

    QString title() const { return m_title; }
    QString platform() const { return m_platform; }
    bool isCreating() const { return m_isCreating; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }

public slots:
    // The "Create Project" action: returns at once, the creation runs on.
    void createProject();
    // Closing is refused while a creation runs.
    void reject() override;

private:
    struct ReceivedProject
    {
        QString title;
        QUuid serverId;
    };

    QCoro::Task<> runCreation();
    QCoro::Task<QUuid> serverProjectId(QString title);
    void recordProject(const QUuid &serverId, const QString &title);
    void render();

    QUrl m_folderUrl;
    ModelContext *m_modelContext;
    std::function<void()> m_onSuccess;
    QString m_title;
    QString m_platform = QStringLiteral("swift");
    bool m_isCreating = false;
    std::optional<QString> m_errorMessage;
    // The project this sheet already made on the backend, so that a retry
    // after a later step failed does not make a second one.
    std::optional<ReceivedProject> m_received;

    QLabel *m_errorLabel;
    QWidget *m_form;
    QLineEdit *m_titleField;
    QComboBox *m_platformPicker;
    QPushButton *m_cancelButton;
    QPushButton *m_createButton;
};

} // namespace doveraz
