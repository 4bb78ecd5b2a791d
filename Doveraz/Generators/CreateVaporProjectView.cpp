#include "Doveraz/Generators/CreateVaporProjectView.h"

#include "Doveraz/Generators/CreateVapor.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/UI/ElidedLabel.h"
#include "Platform/UI/ProgressSpinner.h"
#include "Platform/UI/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace doveraz {

namespace {

constexpr int vaporSheetWidth = 450;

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
    : ProjectCreationSheet({QStringLiteral("New Vapor Project"), QStringLiteral("My Vapor API"),
                            QStringLiteral("Create Project"), vaporSheetWidth},
                           std::move(onCreated), parent)
{
    setObjectName(QStringLiteral("createVaporProjectView"));

    auto *fields = new QVBoxLayout;
    fields->setSpacing(12);
    fields->addWidget(nameBlock());
    fields->addWidget(buildDescriptionBlock());
    inputs()->addLayout(fields);
    inputs()->addWidget(buildStatusRow());
    render();
}

CreateVaporProjectView::~CreateVaporProjectView() = default;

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

QWidget *CreateVaporProjectView::buildStatusRow()
{
    m_statusRow = new QWidget(this);
    m_statusRow->setObjectName(QStringLiteral("statusRow"));
    auto *layout = new QHBoxLayout(m_statusRow);
    layout->setContentsMargins(0, 0, 0, 0);
    m_spinner = new ProgressSpinner(14, m_statusRow);
    m_spinner->setObjectName(QStringLiteral("statusSpinner"));
    // Streamed model text can be long: one line, shortened to the sheet's width.
    m_statusLabel = secondaryLabel(new ElidedLabel(Qt::ElideRight, m_statusRow));
    m_statusLabel->setObjectName(QStringLiteral("statusMessageLabel"));
    m_statusLabel->setFont(textStyleFont(TextStyle::caption, font()));
    layout->addStretch();
    layout->addWidget(m_spinner);
    layout->addWidget(m_statusLabel);
    layout->addStretch();
    return m_statusRow;
}

bool CreateVaporProjectView::hasRequiredInputs() const
{
    // As typed: a name or description of spaces is the user's to try.
    return ProjectCreationSheet::hasRequiredInputs() && !m_appDescription.isEmpty();
}

void CreateVaporProjectView::create()
{
    if (!beginCreating())
        return;
    QPointer<CreateVaporProjectView> self(this);
    Create::Vapor::StatusHandler status = [self](QString text) { return reportStatus(self, std::move(text)); };
    startDetached(finishCreating(Create::Vapor::createProject(projectName(), m_appDescription, std::move(status))),
                  this, {});
}

void CreateVaporProjectView::updateStatus(const QString &text)
{
    m_statusMessage = text;
    m_statusLabel->setText(text);
    emit statusMessageChanged(text);
}

void CreateVaporProjectView::render()
{
    // The status row while a run goes on; after it, the error text in its place.
    m_statusRow->setVisible(isCreating());
    m_statusLabel->setText(m_statusMessage);
    ProjectCreationSheet::render();
}

} // namespace doveraz
