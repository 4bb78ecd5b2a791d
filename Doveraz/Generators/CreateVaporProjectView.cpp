#include "Doveraz/Generators/CreateVaporProjectView.h"

#include "Doveraz/Generators/CreateVapor.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/UI/ElidedLabel.h"
#include "Platform/UI/ProgressSpinner.h"
#include "Platform/UI/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace doveraz {

namespace {

constexpr int sheetWidth = 450;
const QColor errorRed(255, 59, 48);

// The description editor's frame: a rounded rectangle stroked in the secondary colour at 0.2.
class RoundedFrame : public QWidget
{
public:
    explicit RoundedFrame(QWidget *parent)
        : QWidget(parent)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor stroke = palette().color(QPalette::PlaceholderText);
        stroke.setAlphaF(0.2f);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.setPen(QPen(stroke, 1));
        painter.drawPath(path);
    }
};

QCoro::Task<> reportStatus(QPointer<CreateVaporProjectView> sheet, QString text)
{
    if (sheet)
        sheet->updateStatus(text);
    co_return;
}

} // namespace

CreateVaporProjectView::CreateVaporProjectView(std::function<void(const QUrl &)> onCreated, QWidget *parent)
    : QDialog(parent)
    , m_onCreated(std::move(onCreated))
{
    setObjectName(QStringLiteral("createVaporProjectView"));
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("New Vapor Project"));

    QLabel *title = textStyleLabel(QStringLiteral("New Vapor Project"), TextStyle::headline, this, QFont::DemiBold);
    title->setObjectName(QStringLiteral("sheetTitle"));
    title->setAlignment(Qt::AlignCenter);

    auto *inputs = new QVBoxLayout;
    inputs->setSpacing(12);
    inputs->addWidget(buildNameBlock());
    inputs->addWidget(buildDescriptionBlock());

    m_statusRow = new QWidget(this);
    m_statusRow->setObjectName(QStringLiteral("statusRow"));
    auto *statusLayout = new QHBoxLayout(m_statusRow);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    m_spinner = new ProgressSpinner(14, m_statusRow);
    m_spinner->setObjectName(QStringLiteral("statusSpinner"));
    // Streamed model text can be long: one line, shortened to the sheet's width.
    m_statusLabel = secondaryLabel(new ElidedLabel(Qt::ElideRight, m_statusRow));
    m_statusLabel->setObjectName(QStringLiteral("statusMessageLabel"));
    m_statusLabel->setFont(textStyleFont(TextStyle::caption, font()));
    statusLayout->addStretch();
    statusLayout->addWidget(m_spinner);
    statusLayout->addWidget(m_statusLabel);
    statusLayout->addStretch();

    m_errorLabel = textStyleLabel(QString(), TextStyle::caption, this);
    m_errorLabel->setObjectName(QStringLiteral("errorMessageLabel"));
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette red = m_errorLabel->palette();
    red.setColor(QPalette::WindowText, errorRed);
    m_errorLabel->setPalette(red);

    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setAutoDefault(false);
    m_createButton = new QPushButton(QStringLiteral("Create Project"), this);
    m_createButton->setObjectName(QStringLiteral("createButton"));
    // No keyboard default: Return in the name field must not start a generation.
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
    // A fixed width; the height follows the content (the status row, the error).
    column->setSizeConstraint(QLayout::SetFixedSize);
    const QMargins padding = column->contentsMargins();
    title->setFixedWidth(sheetWidth - padding.left() - padding.right());
    column->addWidget(title);
    column->addLayout(inputs);
    column->addWidget(m_statusRow);
    column->addWidget(m_errorLabel);
    column->addLayout(buttons);

    connect(m_cancelButton, &QPushButton::clicked, this, &CreateVaporProjectView::reject);
    connect(m_createButton, &QPushButton::clicked, this, &CreateVaporProjectView::create);
    render();
}

CreateVaporProjectView::~CreateVaporProjectView() = default;

QWidget *CreateVaporProjectView::buildNameBlock()
{
    auto *block = new QWidget(this);
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel *caption = secondaryLabel(textStyleLabel(QStringLiteral("Project Name"), TextStyle::caption, block));
    m_nameField = new QLineEdit(m_projectName, block);
    m_nameField->setObjectName(QStringLiteral("projectNameField"));
    m_nameField->setPlaceholderText(QStringLiteral("Name"));
    caption->setBuddy(m_nameField);
    connect(m_nameField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_projectName = text;
        render();
    });
    layout->addWidget(caption);
    layout->addWidget(m_nameField);
    return block;
}

QWidget *CreateVaporProjectView::buildDescriptionBlock()
{
    auto *block = new QWidget(this);
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel *caption = secondaryLabel(textStyleLabel(QStringLiteral("App Description"), TextStyle::caption, block));
    QLabel *hint = secondaryLabel(textStyleLabel(
        QStringLiteral("Describe the application you want to build. The AI will automatically design the necessary "
                       "database structure and API endpoints for you."),
        TextStyle::caption2, block));
    hint->setWordWrap(true);

    auto *frame = new RoundedFrame(block);
    auto *frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(4, 4, 4, 4);
    m_descriptionEditor = new QPlainTextEdit(m_appDescription, frame);
    m_descriptionEditor->setObjectName(QStringLiteral("appDescriptionEditor"));
    m_descriptionEditor->setFrameShape(QFrame::NoFrame);
    m_descriptionEditor->setFont(textStyleFont(TextStyle::body, font()));
    m_descriptionEditor->setTabChangesFocus(true);
    m_descriptionEditor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_descriptionEditor->viewport()->setAutoFillBackground(false);
    frame->setFixedHeight(100 + 8);
    frameLayout->addWidget(m_descriptionEditor);
    caption->setBuddy(m_descriptionEditor);
    connect(m_descriptionEditor, &QPlainTextEdit::textChanged, this, [this] {
        m_appDescription = m_descriptionEditor->toPlainText();
        render();
    });

    layout->addWidget(caption);
    layout->addWidget(hint);
    layout->addWidget(frame);
    return block;
}

void CreateVaporProjectView::create()
{
    // As typed: a name or description of spaces is the user's to try.
    if (m_isCreating || m_projectName.isEmpty() || m_appDescription.isEmpty())
        return;
    m_isCreating = true;
    m_errorMessage.reset();
    render();
    startDetached(runCreation(m_projectName, m_appDescription), this, {});
}

void CreateVaporProjectView::reject()
{
    if (m_isCreating)
        return;
    QDialog::reject();
}

void CreateVaporProjectView::updateStatus(const QString &text)
{
    m_statusMessage = text;
    m_statusLabel->setText(text);
    emit statusMessageChanged(text);
}

QCoro::Task<> CreateVaporProjectView::runCreation(QString name, QString description)
{
    QPointer<CreateVaporProjectView> self(this);
    Create::Vapor::StatusHandler status = [self](QString text) { return reportStatus(self, std::move(text)); };
    QUrl serverFolder;
    try {
        serverFolder = co_await Create::Vapor::createProject(std::move(name), std::move(description), status);
    } catch (...) {
        if (!self)
            co_return;
        m_isCreating = false;
        m_errorMessage = describe(std::current_exception());
        render();
        co_return;
    }
    if (!self)
        co_return;
    if (m_onCreated)
        m_onCreated(serverFolder);
    if (!self)
        co_return;
    m_isCreating = false;
    accept();
}

void CreateVaporProjectView::render()
{
    m_cancelButton->setEnabled(!m_isCreating);
    m_createButton->setEnabled(!m_isCreating && !m_projectName.isEmpty() && !m_appDescription.isEmpty());
    m_statusRow->setVisible(m_isCreating);
    m_statusLabel->setText(m_statusMessage);
    m_errorLabel->setVisible(!m_isCreating && m_errorMessage.has_value());
    m_errorLabel->setText(m_errorMessage.value_or(QString()));
}

} // namespace doveraz
