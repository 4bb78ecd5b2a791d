#pragma once

#include <QCoro/QCoroTask>

#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace doveraz {

// The window-modal sheet that runs the Flutter app generator and, on success, hands the folder
// to open to onCreated once, before it closes.
//
// The generator runs on a worker; while it does, the sheet cannot be left
// (Cancel is disabled, Escape, the close button and reject() are refused), so
// one sheet runs at most one generation and always reports its outcome.
class CreateFlutterProjectView : public QDialog
{
    Q_OBJECT

public:
    explicit CreateFlutterProjectView(std::function<void(const QUrl &)> onCreated, QWidget *parent = nullptr);
    ~CreateFlutterProjectView() override;

    bool isCreating() const { return m_isCreating; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }

    // The create button's action: starts the generation with the name as typed now.
    void create();

public slots:
    void reject() override;

private:
    struct Outcome
    {
        std::optional<QUrl> folder; // the folder to open; none on failure
        QString errorMessage;
    };

    // On the worker: the generator, then the folder the workspace is to open.
    static Outcome generate(const QString &projectName);
    QCoro::Task<> runCreation(QString projectName);
    void render();

    std::function<void(const QUrl &)> m_onCreated;
    QString m_projectName = QStringLiteral("My Flutter App");
    bool m_isCreating = false;
    std::optional<QString> m_errorMessage;

    QLineEdit *m_nameField = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_createButton = nullptr;
};

} // namespace doveraz
