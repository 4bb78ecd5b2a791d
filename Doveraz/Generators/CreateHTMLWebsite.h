#pragma once

#include "Doveraz/LLM/CloudStreamEventKind.h"
#include "Doveraz/LLM/LLMProvider.h"
#include "Platform/Foundation/CancellationToken.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace doveraz {

class StreamLogView;

// The window-modal sheet that runs the website generator and, on success, hands the folder
// to open to onWebsiteCreated once, after it has closed.
//
// Create makes Documents/<name> with three empty files (refused at once when
// they would not fit the file system); the model then fills them in one
// streamed edit while its reasoning runs into the log. Only those three
// files are ever written (keyed by name or by the URL the request gave), and
// a file the reply leaves null stays as it is; a reply that gives index.html
// no content is a failure. A failed run removes the folder it made, so the
// same name can be generated again. The sheet cannot be closed while a
// generation runs; if it is destroyed meanwhile, the request is dropped and
// nothing touches the sheet again.
class CreateHTMLWebsite : public QDialog
{
    Q_OBJECT

public:
    explicit CreateHTMLWebsite(std::function<void(const QUrl &)> onWebsiteCreated, QWidget *parent = nullptr);
    ~CreateHTMLWebsite() override;

    // The generated files, in the order they are created and sent.
    static const QStringList &fileNames();
    // What the model is asked: the fixed request followed by the description as typed.
    static QString requestText(const QString &prompt);

    QString newProjectName() const { return m_newProjectName; }
    QString newProjectPrompt() const { return m_newProjectPrompt; }
    std::optional<QString> createError() const { return m_createError; }
    bool isCreating() const { return m_isCreating; }
    // The model's streamed reasoning and the stream's errors, as the log shows them.
    QString streamReasoning() const;

    // One update of the streamed request: reasoning and errors go into the log.
    void applyStreamUpdate(const CloudStreamEventKind &update);

public slots:
    // The "Create Project" action: prepares the folder and starts the generation.
    void createProject();
    // Refused while a generation runs (Escape and the window's close button too).
    void reject() override;

private:
    QCoro::Task<> generate(QUrl folder, QList<QUrl> files);
    // Writes the reply's texts over the empty files; throws the first failed
    // write, and, before writing, a reply that leaves index.html blank.
    static void writeGeneratedFiles(const SemanticEditResult &result, const QUrl &folder);
    // Which of the files a reply key names: the bare name, or the file's URL
    // as the request listed it; empty for any other key.
    static QString fileNameForKey(const QString &key, const QUrl &folder);
    void setCreateError(const QString &message);
    void render();

    std::function<void(const QUrl &)> m_onWebsiteCreated;
    QString m_newProjectName;
    QString m_newProjectPrompt;
    std::optional<QString> m_createError;
    bool m_isCreating = false;
    // Cancelled when the sheet goes, so a stream still open ends with it.
    CancellationToken m_cancellation;

    QLineEdit *m_nameField;
    QPlainTextEdit *m_promptEditor;
    QWidget *m_errorBlock;
    QLabel *m_errorLabel;
    QWidget *m_progressBlock;
    StreamLogView *m_log;
    QPushButton *m_cancelButton;
    QPushButton *m_createButton;
};

} // namespace doveraz
