/*
 * Shows a modal sheet that asks for a project name, follows a creation run and reports how it
 * ended. beginCreating marks the start of a run; finishCreating awaits it, then either shows the
 * failure in the sheet or hands over the folder, closes the sheet and shows a notice if there is
 * one. m_isCreating and m_errorMessage hold the state and render brings the widgets in line with
 * it, so a change to either needs a render. The sheet may be deleted while a run is awaited.
 */
#include "Doveraz/Generators/ProjectCreationSheet.h"

#include "Doveraz/Generators/CreateUtilitiesError.h"
#include "Platform/Foundation/Error.h"
#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/PlainMessageBox.h"

#include <QCoro/QCoroFuture>

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace doveraz {

namespace {

// The platform's red.
const QColor errorRed = systemRed();

// A failed tool's message with the tool's own last lines below it.
QString failureText(const std::exception_ptr &failure)
{
    // An exception_ptr doesn't reveal its type, so it is thrown again and sorted by the handlers.
    // It must not be null.
    try {
        std::rethrow_exception(failure);
    } catch (const CreateToolError &error) {
        return error.descriptionWithReason();
    } catch (...) {
        return describe(std::current_exception());
    }
}

} // namespace

ProjectCreationSheet::ProjectCreationSheet(const Form &form, std::function<void(const QUrl &)> onCreated,
                                           QWidget *parent)
    : QDialog(parent)
    , m_onCreated(std::move(onCreated))
    , m_width(form.width)
    , m_projectName(form.projectName)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(form.title);
    // The fixed width is what fitHeight works the height out from.
    setFixedWidth(m_width);

    QLabel *title = textStyleLabel(form.title, TextStyle::headline, this, QFont::DemiBold);
    title->setObjectName(QStringLiteral("titleLabel"));
    title->setAlignment(Qt::AlignCenter);

    m_inputs = new QVBoxLayout;
    m_inputs->setSpacing(20);
    buildNameBlock(form.projectName);

    // Error texts come from the file system, tools and the models: plain text only.
    m_errorLabel = textStyleLabel(QString(), TextStyle::caption, this);
    m_errorLabel->setObjectName(QStringLiteral("errorLabel"));
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette red = m_errorLabel->palette();
    red.setColor(QPalette::WindowText, errorRed);
    m_errorLabel->setPalette(red);

    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // Push buttons in a QDialog are auto-default unless told otherwise, so Return in the name
    // field could press Cancel.
    m_cancelButton->setAutoDefault(false);
    m_createButton = new QPushButton(form.createText, this);
    m_createButton->setObjectName(QStringLiteral("createButton"));
    // Prominent in look only: no keyboard default, so Return in a field starts nothing.
    m_createButton->setAutoDefault(false);
    m_createButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: palette(highlight); color: palette(highlighted-text); border: none;"
        " border-radius: 6px; padding: 4px 12px; }"
        "QPushButton:disabled { background: palette(mid); color: palette(window); }"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_createButton);
    buttons->addStretch();

    auto *column = new QVBoxLayout(this);
    column->setSpacing(20);
    column->addWidget(title);
    // Adding m_inputs here gives the column ownership of it.
    column->addLayout(m_inputs);
    column->addWidget(m_errorLabel);
    column->addLayout(buttons);

    connect(m_cancelButton, &QPushButton::clicked, this, &ProjectCreationSheet::reject);
    connect(m_createButton, &QPushButton::clicked, this, &ProjectCreationSheet::create);
}

ProjectCreationSheet::~ProjectCreationSheet() = default;

void ProjectCreationSheet::buildNameBlock(const QString &projectName)
{
    m_nameBlock = new QWidget(this);
    auto *layout = new QVBoxLayout(m_nameBlock);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel *caption = secondaryLabel(textStyleLabel(QStringLiteral("Project Name"), TextStyle::caption, m_nameBlock));
    m_nameField = new QLineEdit(projectName, m_nameBlock);
    m_nameField->setObjectName(QStringLiteral("projectNameField"));
    m_nameField->setPlaceholderText(QStringLiteral("Name"));
    caption->setBuddy(m_nameField);
    layout->addWidget(caption);
    layout->addWidget(m_nameField);
    // Connected after the field has its initial text: render uses the error label and the buttons,
    // which the constructor makes later.
    connect(m_nameField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_projectName = text;
        render();
    });
}

void ProjectCreationSheet::reject()
{
    // Cancel is off while a run goes on; Escape and the close button end here too.
    if (m_isCreating)
        return;
    QDialog::reject();
}

// Returns false and changes nothing when a run is under way or an input is missing. After true,
// finishCreating has to follow, since it clears m_isCreating; until then reject keeps the sheet
// open.
bool ProjectCreationSheet::beginCreating()
{
    if (m_isCreating || !hasRequiredInputs())
        return false;
    m_isCreating = true;
    m_errorMessage.reset();
    render();
    return true;
}

QCoro::Task<> ProjectCreationSheet::finishCreating(QCoro::Task<Create::CreatedProject> run)
{
    // The coroutine can resume after the sheet is gone, so members are used only once this pointer
    // has been checked.
    QPointer<ProjectCreationSheet> self(this);
    Create::CreatedProject created;
    try {
        created = co_await std::move(run);
    } catch (...) {
        if (!self)
            co_return;
        // With the flag cleared, the sheet stays open for another try, and Cancel works again.
        m_isCreating = false;
        m_errorMessage = failureText(std::current_exception());
        render();
        co_return;
    }
    if (!self)
        co_return;
    // Whoever receives the folder or the sheet's end may delete the sheet:
    // what is needed after them is kept here.
    const NoticeHandler noticeHandler = m_noticeHandler;
    // The notice goes over the parent's window, since the sheet itself is closing. That window may
    // be deleted too, hence the QPointer.
    const QPointer<QWidget> window = parentWidget() ? parentWidget()->window() : nullptr;
    if (m_onCreated)
        m_onCreated(created.folder);
    if (!self)
        co_return;
    // m_isCreating is still set during the callback and accept, so Escape can't reject the sheet
    // and beginCreating refuses a second run.
    accept();
    if (self) {
        m_isCreating = false;
        render();
    }
    // Said once the sheet is out of the way, over the project it opened.
    if (!created.notice)
        co_return;
    if (noticeHandler)
        noticeHandler(created.folder, *created.notice);
    else
        showNotice(*created.notice, window);
}

// open returns at once, and the box deletes itself when closed, so a caller should not hold on to
// the plain pointer.
QWidget *ProjectCreationSheet::showNotice(const QString &notice, QWidget *over)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Project created"), QString(), QMessageBox::Ok, over);
    box->setObjectName(QStringLiteral("createdProjectNotice"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Tool output and server messages: plain text.
    setPlainTexts(*box, notice);
    // With a window below, just that window is blocked; without one, the whole application is.
    box->setWindowModality(over ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
    return box;
}

QCoro::Task<Create::CreatedProject> ProjectCreationSheet::onWorker(std::function<Create::CreatedProject()> generate)
{
    // Carries a failure back as a value. QtConcurrent would turn an exception that isn't a
    // QException into QUnhandledException, and failureText could no longer recognise a
    // CreateToolError.
    struct Outcome
    {
        // Holds the whole result, the notice included.
        Create::CreatedProject folder;
        std::exception_ptr failure;
    };
    auto work = [generate = std::move(generate)]() -> Outcome {
        try {
            return {generate(), nullptr};
        } catch (...) {
            return {Create::CreatedProject(), std::current_exception()};
        }
    };
    // generate runs on a pool thread from here on, so it must not touch widgets.
    QFuture<Outcome> future = QtConcurrent::run(std::move(work));
    const Outcome outcome = co_await future;
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    co_return outcome.folder;
}

void ProjectCreationSheet::render()
{
    m_cancelButton->setEnabled(!m_isCreating);
    m_createButton->setEnabled(!m_isCreating && hasRequiredInputs());
    m_errorLabel->setText(m_errorMessage.value_or(QString()));
    // A hidden label takes no room in the layout, so its visibility has to be settled before
    // fitHeight measures.
    m_errorLabel->setVisible(m_errorMessage.has_value());
    fitHeight();
}

void ProjectCreationSheet::fitHeight()
{
    // As tall as what the sheet shows at its width (the error text wraps).
    const int height = layout()->totalHeightForWidth(m_width);
    // totalHeightForWidth gives -1 when nothing in the layout depends on the width; the size hint
    // is used then.
    setFixedHeight(height > 0 ? height : layout()->totalSizeHint().height());
}

} // namespace doveraz
