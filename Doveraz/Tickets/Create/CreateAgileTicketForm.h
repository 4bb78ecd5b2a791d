#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace doveraz {

class ProgressSpinner;
class VScrollChips;

// The fields of the ticket sheet: title and assignee, summary, creator and
// main file, the attachments and the files the ticket asks to create. The
// form holds no ticket of its own: the sheet keeps the State, the form shows
// it in render() and reports what the user typed or pressed through its
// signals. Texts set by render() are not reported back.
class CreateAgileTicketForm : public QWidget
{
    Q_OBJECT

public:
    // The keyboard focus among the four text inputs.
    enum class Field { title, summary, creator, assignee };

    struct State
    {
        QString title;
        QString summary;
        QString creator;
        QString assignee;
        std::optional<QUrl> mainFile;
        QSet<QUrl> associatedFiles;
        QList<QUrl> newFileRequests;
        QString newFilePathInput;
        bool isSearching = false;
        bool isSaving = false;
    };

    // The new-file warning is drawn in warningPalette.
    CreateAgileTicketForm(const QPalette &warningPalette, QWidget *parent);
    ~CreateAgileTicketForm() override;

    // newFileAddable: the typed path is not blank and free.
    void render(const State &state, bool newFileAddable);
    std::optional<Field> focusedField() const;
    void focusTitle();

signals:
    void titleEdited(const QString &text);
    void summaryEdited(const QString &text);
    void creatorEdited(const QString &text);
    void assigneeEdited(const QString &text);
    void newFilePathEdited(const QString &text);
    // "Choose…" and "Manage files…".
    void chooseFilesClicked();
    void clearMainFileClicked();
    void clearAttachmentsClicked();
    void addNewFileClicked();
    void removeNewFileClicked(const QUrl &url);

private:
    void renderNewFiles(const QList<QUrl> &urls);

    QLineEdit *m_titleField;
    QLineEdit *m_assigneeField;
    QPlainTextEdit *m_summaryField;
    QLineEdit *m_creatorField;
    QLabel *m_noMainFile;
    QWidget *m_mainFileName;
    QLabel *m_mainFileText;
    QPushButton *m_chooseButton;
    QToolButton *m_clearMainFileButton;
    VScrollChips *m_chips;
    ProgressSpinner *m_searchingSpinner;
    QPushButton *m_manageFilesButton;
    QPushButton *m_clearAttachmentsButton;
    QVBoxLayout *m_newFileRows;
    QList<QUrl> m_shownNewFiles;
    QLineEdit *m_newFilePathField;
    QPushButton *m_addNewFileButton;
    QLabel *m_newFileWarning;
    bool m_rendering = false;
};

} // namespace doveraz
