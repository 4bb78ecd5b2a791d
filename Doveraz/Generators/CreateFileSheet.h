#pragma once

#include "Doveraz/Generators/PendingFileRequest.h"
#include "Doveraz/Index/SemanticIndex.h"
#include "Doveraz/LLM/CloudStreamEventKind.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

namespace doveraz {

class ContextFilesSection;
class ElidedLabel;
class FileGenerationLog;
class FileCreationTree;
class StreamLogView;

// The sheet in which the user queues new files (name, folder, prompt, context
// files) and has the model write them all in one run. While the run goes on
// its log replaces the form and nothing closes the sheet. Once it ends, the
// log's heading says how, the footer how many files were generated (the
// queue is gone into the run), and Close (Cancel before) and Escape close the
// sheet again. The files a run wrote go to onSuccess, which goes on when the
// sheet is closed meanwhile; a run that wrote every file closes the sheet
// once onSuccess returns, any other stays on its log until the user closes
// it. The application's Quit reaches it from the window it is shown over.
class CreateFileSheet : public QDialog
{
    Q_OBJECT

public:
    struct Inputs
    {
        QUrl projectRootURL;
        QUrl initialFolderURL;
        std::shared_ptr<SemanticIndex> vectorIndex;
        SemanticIndex::FileMap fileMap;
        std::function<void()> onDismiss;
        // Given the files a run created; the sheet waits for it.
        std::function<QCoro::Task<>(QList<QUrl>)> onSuccess;
    };

    explicit CreateFileSheet(Inputs inputs, QWidget *parent = nullptr);
    ~CreateFileSheet() override;

    const Inputs &inputs() const { return m_inputs; }
    const QList<PendingFileRequest> &requests() const { return m_requests; }
    const QUrl &targetFolderURL() const { return m_targetFolderURL; }
    bool isCreating() const { return m_isCreating; }

    // Queues the typed name (trimmed), prompt and context files for the
    // target folder; a blank name queues nothing.
    void addToQueue();
    // Removes the first request with this id, if any.
    void removeRequest(const QUuid &id);
    // The run of "Create All".
    QCoro::Task<> createAllFiles();
    void applyStreamUpdate(const CloudStreamEventKind &update);

    // The end of a run that wrote every file: a short pause, onSuccess with
    // them (when there are any), then onDismiss.
    QCoro::Task<> finishRun(QList<QUrl> createdFiles);

    // The Location text: the folder's path with the project root's leading
    // path taken off ("/Sources"; empty for the root itself).
    static QString locationText(const QUrl &folderURL, const QUrl &projectRootURL);

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildForm();
    QWidget *buildLog();
    void setTargetFolder(const QUrl &folderURL);
    void queueChanged();
    void rebuildQueueSummary();
    void setCreating(bool creating);
    void updateButtons();
    // Hands the created files to onSuccess, also when the sheet goes meanwhile.
    static QCoro::Task<> handOver(std::function<QCoro::Task<>(QList<QUrl>)> onSuccess, QList<QUrl> createdFiles);

    Inputs m_inputs;
    QList<PendingFileRequest> m_requests;
    QUrl m_targetFolderURL;
    bool m_isCreating = false;
    // The run is over (its model request failed or returned): Close and
    // Escape close the sheet again.
    bool m_runEnded = false;
    bool m_treeShown = false;

    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_createAllButton = nullptr;
    QPushButton *m_addButton = nullptr;
    QLabel *m_countLabel = nullptr;
    FileCreationTree *m_tree = nullptr;
    QStackedWidget *m_body = nullptr;
    QLineEdit *m_nameField = nullptr;
    ElidedLabel *m_location = nullptr;
    QPlainTextEdit *m_promptField = nullptr;
    ContextFilesSection *m_contextFiles = nullptr;
    QWidget *m_queueSummary = nullptr;
    QVBoxLayout *m_queueRows = nullptr;
    QLabel *m_logHeading = nullptr;
    StreamLogView *m_logView = nullptr;
    FileGenerationLog *m_log = nullptr;
};

} // namespace doveraz
