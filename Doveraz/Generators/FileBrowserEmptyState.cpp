#include "Doveraz/Generators/FileBrowserEmptyState.h"

#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>

namespace doveraz {

FileBrowserEmptyState::FileBrowserEmptyState(Inputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_dropZone(new QFrame(this))
{
    setObjectName(QStringLiteral("fileBrowserEmptyState"));
    setAcceptDrops(true);

    auto *title = new QLabel(QStringLiteral("No Folder Open"), this);
    title->setObjectName(QStringLiteral("emptyStateTitle"));
    title->setFont(textStyleFont(TextStyle::title2, font(), QFont::DemiBold));
    title->setAlignment(Qt::AlignCenter);

    auto *openFolder = new QPushButton(symbolIcon(QStringLiteral("folder.badge.plus")), QStringLiteral("Open Folder…"), this);
    openFolder->setObjectName(QStringLiteral("openFolderButton"));
    connect(openFolder, &QPushButton::clicked, this, [this] {
        if (m_inputs.showFolderPicker.set)
            m_inputs.showFolderPicker.set(true);
    });

    m_dropZone->setObjectName(QStringLiteral("dropZone"));
    m_dropZone->setFrameShape(QFrame::StyledPanel);
    m_dropZone->setMinimumSize(360, 140);
    auto *dropHint = new QLabel(QStringLiteral("Drop a project folder here"), m_dropZone);
    dropHint->setObjectName(QStringLiteral("dropZoneLabel"));
    dropHint->setAlignment(Qt::AlignCenter);
    auto *dropLayout = new QVBoxLayout(m_dropZone);
    dropLayout->addWidget(dropHint);

    auto *models = new QPushButton(symbolIcon(QStringLiteral("archivebox")), QStringLiteral("Cached Models…"), this);
    models->setObjectName(QStringLiteral("modelsSheetButton"));
    connect(models, &QPushButton::clicked, this, [this] {
        if (m_inputs.showModelsSheet.set)
            m_inputs.showModelsSheet.set(true);
    });

    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    layout->addWidget(openFolder, 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    layout->addWidget(m_dropZone, 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    layout->addWidget(models, 0, Qt::AlignHCenter);
    layout->addStretch();
}

void FileBrowserEmptyState::setDropTarget(bool target)
{
    m_isDropTarget = target;
    m_dropZone->setFrameShadow(target ? QFrame::Sunken : QFrame::Plain);
    m_dropZone->setLineWidth(target ? 2 : 1);
}

void FileBrowserEmptyState::dragEnterEvent(QDragEnterEvent *event)
{
    if (!event->mimeData()->hasUrls())
        return;
    setDropTarget(true);
    event->acceptProposedAction();
}

void FileBrowserEmptyState::dragLeaveEvent(QDragLeaveEvent *event)
{
    setDropTarget(false);
    QWidget::dragLeaveEvent(event);
}

void FileBrowserEmptyState::dropEvent(QDropEvent *event)
{
    setDropTarget(false);
    if (m_inputs.onDrop && m_inputs.onDrop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

} // namespace doveraz
