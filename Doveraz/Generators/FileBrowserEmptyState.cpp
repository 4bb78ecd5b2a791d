#include "Doveraz/Generators/FileBrowserEmptyState.h"

#include "Doveraz/Generators/CreateFlutterProjectView.h"
#include "Doveraz/Generators/CreateHTMLWebsite.h"
#include "Doveraz/Generators/CreateVaporProjectView.h"
#include "Doveraz/Generators/CreateiOSProjectView.h"
#include "Doveraz/Generators/FileBrowserDropZone.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/TintedIcon.h"
#include "Platform/UI/WithAlpha.h"

#include <QAction>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadialGradient>
#include <QVBoxLayout>

#include <algorithm>

namespace doveraz {

namespace {

constexpr int badgeDiameter = 100;
constexpr int badgeSymbolSize = 48;

// The circle with the folder symbol above the panel's texts.
class Badge : public QWidget
{
public:
    explicit Badge(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("emptyStateBadge"));
        setFixedSize(badgeDiameter, badgeDiameter);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = palette().color(QPalette::Highlight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(accent, 0.1));
        painter.drawEllipse(rect());
        // In one colour, whatever colours the icon theme gives the symbol.
        const QPixmap symbol = tintedPixmap(
            symbolIcon(QStringLiteral("folder.badge.plus")).pixmap(QSize(badgeSymbolSize, badgeSymbolSize), devicePixelRatioF()),
            accent);
        const QRect target((width() - badgeSymbolSize) / 2, (height() - badgeSymbolSize) / 2, badgeSymbolSize,
                           badgeSymbolSize);
        painter.drawPixmap(target, symbol);
    }
};

// Both action labels: a symbol and a text, 30 points high, 12 points either side.
void styleActionButton(QPushButton *button, bool prominent)
{
    button->setIconSize(QSize(16, 16));
    button->setMinimumHeight(30 + 8);
    QString style = QStringLiteral("QPushButton { padding: 0px 12px; min-height: 30px; font-size: %1pt; }")
                        .arg(button->font().pointSizeF() * 15.0 / 13.0);
    if (prominent)
        style += QStringLiteral(
            "QPushButton { background: palette(highlight); color: palette(highlighted-text); border: none;"
            " border-radius: 7px; }"
            "QPushButton:pressed { background: palette(dark); }");
    button->setStyleSheet(style);
}

} // namespace

FileBrowserEmptyState::FileBrowserEmptyState(Inputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("fileBrowserEmptyState"));
    setMinimumSize(600, 500);

    m_dropZone = new FileBrowserDropZone(m_inputs.onDrop, this);

    auto *content = new QVBoxLayout(this);
    content->setContentsMargins(40, 40, 40, 40);
    content->setSpacing(40);
    content->addStretch();
    content->addWidget(buildHeader(), 0, Qt::AlignHCenter);
    content->addWidget(buildActionRow(), 0, Qt::AlignHCenter);
    content->addWidget(m_dropZone);
    content->setAlignment(m_dropZone, Qt::AlignHCenter);
    content->addStretch();
}

FileBrowserEmptyState::~FileBrowserEmptyState() = default;

bool FileBrowserEmptyState::isDropTarget() const
{
    return m_dropZone->isDropTarget();
}

QWidget *FileBrowserEmptyState::buildHeader()
{
    auto *header = new QWidget(this);
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(new Badge(header), 0, Qt::AlignHCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(8);
    QLabel *title = textStyleLabel(QStringLiteral("No Project Open"), TextStyle::title2, header, QFont::Bold);
    title->setObjectName(QStringLiteral("emptyStateTitle"));
    title->setAlignment(Qt::AlignCenter);
    QLabel *subtitle = secondaryLabel(textStyleLabel(
        QStringLiteral("Open an existing folder or start a new project to begin coding."), TextStyle::body, header));
    subtitle->setObjectName(QStringLiteral("emptyStateSubtitle"));
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    // Wrapped only when it is wider than 400, not at the label's narrow default.
    subtitle->setFixedWidth(std::min(400, subtitle->fontMetrics().horizontalAdvance(subtitle->text()) + 2));
    texts->addWidget(title, 0, Qt::AlignHCenter);
    texts->addWidget(subtitle, 0, Qt::AlignHCenter);
    column->addLayout(texts);
    return header;
}

QWidget *FileBrowserEmptyState::buildActionRow()
{
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto *openFolder = new QPushButton(symbolIcon(QStringLiteral("folder")), QStringLiteral("Open Folder…"), row);
    openFolder->setObjectName(QStringLiteral("openFolderButton"));
    openFolder->setToolTip(QStringLiteral("Open an existing project folder"));
    styleActionButton(openFolder, true);
    connect(openFolder, &QPushButton::clicked, this, [this] {
        if (m_inputs.showFolderPicker.set)
            m_inputs.showFolderPicker.set(true);
    });

    auto *newProject = new QPushButton(symbolIcon(QStringLiteral("plus")), QStringLiteral("New Project"), row);
    newProject->setObjectName(QStringLiteral("newProjectMenuButton"));
    newProject->setToolTip(QStringLiteral("Create a new project from a template"));
    styleActionButton(newProject, false);

    m_newProjectMenu = new QMenu(newProject);
    m_newProjectMenu->setObjectName(QStringLiteral("newProjectMenu"));
    // Sheets get the workspace's folder opener as their created-project callback.
    const auto entry = [this](const QString &text, const QString &symbol, const QString &name,
                              std::function<void()> show) {
        QAction *action = m_newProjectMenu->addAction(symbolIcon(symbol), text);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, std::move(show));
    };
    m_newProjectMenu->addSection(QStringLiteral("Web"));
    entry(QStringLiteral("HTML/JS Landing Page"), QStringLiteral("globe"), QStringLiteral("newWebsiteAction"), [this] {
        present(new CreateHTMLWebsite(m_inputs.onWebsiteCreated, this), &m_showCreateWebsiteSheet);
    });
    m_newProjectMenu->addSection(QStringLiteral("Mobile & Backend"));
    entry(QStringLiteral("Flutter App"), QStringLiteral("arrow.triangle.2.circlepath"),
          QStringLiteral("newFlutterAction"), [this] {
              presentGenerator(new CreateFlutterProjectView(m_inputs.onWebsiteCreated, this), &m_showCreateFlutterSheet);
          });
    entry(QStringLiteral("Vapor Backend"), QStringLiteral("server.rack"), QStringLiteral("newVaporAction"), [this] {
        presentGenerator(new CreateVaporProjectView(m_inputs.onWebsiteCreated, this), &m_showCreateVaporSheet);
    });
    entry(QStringLiteral("iOS App"), QStringLiteral("iphone"), QStringLiteral("newiOSAction"), [this] {
        presentGenerator(new CreateiOSProjectView(m_inputs.onWebsiteCreated, this), &m_showCreateiOSSheet);
    });
    newProject->setMenu(m_newProjectMenu);

    layout->addWidget(openFolder);
    layout->addWidget(newProject);
    return row;
}

void FileBrowserEmptyState::present(QDialog *sheet, bool *flag)
{
    // A shown sheet covers the panel, so a second one cannot be asked for; refuse it all the same.
    if (m_sheet) {
        delete sheet;
        return;
    }
    m_sheet = sheet;
    *flag = true;
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::finished, this, [flag] { *flag = false; });
    sheet->open();
}

void FileBrowserEmptyState::presentGenerator(ProjectCreationSheet *sheet, bool *flag)
{
    if (m_inputs.onCreatedNotice)
        sheet->setNoticeHandler(m_inputs.onCreatedNotice);
    present(sheet, flag);
}

void FileBrowserEmptyState::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Accent at 0.08 from the top edge's centre out to radius 100, fading to clear at 600.
    const QColor accent = palette().color(QPalette::Highlight);
    QRadialGradient glow(QPointF(width() / 2.0, 0), 600);
    glow.setColorAt(0, withAlpha(accent, 0.08));
    glow.setColorAt(100.0 / 600.0, withAlpha(accent, 0.08));
    glow.setColorAt(1, withAlpha(accent, 0));
    painter.fillRect(rect(), glow);
}

} // namespace doveraz
