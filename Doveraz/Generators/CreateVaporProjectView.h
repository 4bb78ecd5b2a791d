#pragma once

#include "Doveraz/Generators/ProjectCreationSheet.h"

#include <QCoro/QCoroTask>

#include <QString>
#include <QUrl>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QWidget;

namespace doveraz {

class ProgressSpinner;

// The sheet that runs the server project generator from a name and a description of the
// application, shows its progress texts while it runs, and opens the server folder it returns.
//
// The run is awaited on the GUI thread (the generator sends its own file and tool work to a
// worker) and is neither kept nor cancelled: every step after an await checks that the sheet
// still exists. Leaving the sheet while it runs is refused, since the generator would go on
// writing behind a closed sheet.
class CreateVaporProjectView : public ProjectCreationSheet
{
    Q_OBJECT

public:
    explicit CreateVaporProjectView(std::function<void(const QUrl &)> onCreated, QWidget *parent = nullptr);
    ~CreateVaporProjectView() override;

    QString appDescription() const { return m_appDescription; }
    QString statusMessage() const { return m_statusMessage; }

    // The generator's progress callback: stores text as the status shown while creating.
    void updateStatus(const QString &text);

public slots:
    // The "Create Project" action: returns at once, the generator runs on.
    void create() override;

signals:
    void statusMessageChanged(const QString &text);

protected:
    bool hasRequiredInputs() const override;
    void render() override;

private:
    QWidget *buildDescriptionBlock();
    QWidget *buildStatusRow();

    QString m_appDescription = QStringLiteral("A todo list application for teams to manage tasks and projects.");
    QString m_statusMessage;

    QPlainTextEdit *m_descriptionEditor = nullptr;
    QWidget *m_statusRow = nullptr;
    ProgressSpinner *m_spinner = nullptr;
    QLabel *m_statusLabel = nullptr;
};

} // namespace doveraz
