#pragma once

#include "Doveraz/Generators/XcodeProjectGenerator.h"

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace doveraz {

// The window-modal sheet that runs the iOS app generator and, on success, hands the folder
// to open to onCreated once, before it closes.
// The generator runs on a worker with the inputs as they were when Create was
// pressed; while it runs, both buttons are off and nothing closes the sheet
// (Escape, the close button and reject() are refused). A failure shows its
// message in red and leaves the sheet open; pressing Create again clears it.
class CreateiOSProjectView : public QDialog
{
    Q_OBJECT

public:
    explicit CreateiOSProjectView(std::function<void(const QUrl &)> onCreated, QWidget *parent = nullptr);
    ~CreateiOSProjectView() override;

    // The Xcode project generator the runs use; none: the application's own.
    // Called from the worker, so it must be safe to use from another thread.
    void setXcodeProjectGenerator(std::shared_ptr<const XcodeProjectGenerator> generator);

    bool isCreating() const { return m_isCreating; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }

public slots:
    // The Create button's action: returns at once, the generator runs on.
    void create();
    void reject() override;

private:
    QCoro::Task<> runGeneration(QString projectName, bool includeAuth);
    void render();

    std::function<void(const QUrl &)> m_onCreated;
    std::shared_ptr<const XcodeProjectGenerator> m_generator;
    QString m_projectName = QStringLiteral("My iOS App");
    bool m_includeAuth = false;
    bool m_isCreating = false;
    std::optional<QString> m_errorMessage;

    QLineEdit *m_nameField;
    QCheckBox *m_includeAuthToggle;
    QLabel *m_errorLabel;
    QPushButton *m_cancelButton;
    QPushButton *m_createButton;
};

} // namespace doveraz
