/*
 * Draws the file tree and keeps it in step with the workspace controller in both directions. A new
 * root passes through showTree, which swaps the model's tree, reopens remembered folders and then
 * reapplies the controller's selection. A click goes out through sendSelection, and
 * m_applyingSelection stops the view's own selection changes from being sent back. Both directions
 * end in placeReindexButton, whose button files a pending request that showReindexAlert turns into
 * a question. Presses on a tag's remove control are taken before the tree sees them, and they act
 * on release.
 */
#include "Doveraz/Workspace/FileTreeView.h"

#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Workspace/FileRowDelegate.h"
#include "Doveraz/Workspace/FileTreeModel.h"
#include "Doveraz/Workspace/PendingReindex.h"
#include "Doveraz/Workspace/WorkspaceController.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Text.h"
#include "Platform/UI/SymbolIcon.h"

#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

namespace doveraz {

FileTreeView::FileTreeView(WorkspaceController &workspace, QWidget *parent)
    : QTreeView(parent)
    , m_workspace(&workspace)
    , m_model(new FileTreeModel(workspace, this))
    , m_delegate(new FileRowDelegate(*m_model, this))
{
    setObjectName(QStringLiteral("fileTree"));
    setHeaderHidden(true);
    // The view measures one row and uses its height for the rest, so the delegate must not give
    // rows different heights.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setMinimumWidth(250);
    setModel(m_model);
    setItemDelegate(m_delegate);

    // These two handlers are what maintains m_expanded, also when showTree reopens folders by
    // code.
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex &index) {
        m_expanded.insert(urlString(index.data(FileTreeModel::UrlRole).toUrl()));
    });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex &index) {
        m_expanded.remove(urlString(index.data(FileTreeModel::UrlRole).toUrl()));
    });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &FileTreeView::sendSelection);
    connect(m_model, &FileTreeModel::decorationsChanged, viewport(), qOverload<>(&QWidget::update));

    connect(&workspace, &WorkspaceController::rootItemChanged, this, [this] { showTree(m_workspace->rootItem()); });
    connect(&workspace, &WorkspaceController::selectionChanged, this, &FileTreeView::followSelection);
    connect(&workspace, &WorkspaceController::pendingReindexChanged, this, &FileTreeView::showReindexAlert);
    // The signal reports later changes, so a root that is already there is shown here.
    showTree(workspace.rootItem());
}

// Starts from the view's general style and adds what belongs to this row: its rectangle and
// whether it is selected. The mouse handlers use it to look for a remove control in the row.
QStyleOptionViewItem FileTreeView::rowOption(const QModelIndex &index) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    if (selectionModel()->isSelected(index))
        option.state |= QStyle::State_Selected;
    return option;
}

void FileTreeView::showTree(const std::optional<FileItem> &root)
{
    // While this is set sendSelection returns at once, so losing the selection in the swap cannot
    // overwrite the controller's.
    m_applyingSelection = true;
    // The reset deletes the index widget itself.
    m_buttonRow = QPersistentModelIndex();
    m_model->setRoot(root);
    const QUrl rootUrl = root ? root->url() : QUrl();
    if (rootUrl != m_shownRoot) {
        // Another project: its folders start closed, the project folder open.
        m_expanded.clear();
        // With no root the URL is empty, so closing a project also counts as a change and forgets
        // its open folders.
        m_shownRoot = rootUrl;
        if (root)
            m_expanded.insert(urlString(rootUrl));
    }
    // Works on a copy because setExpanded emits expanded, whose handler inserts into m_expanded
    // during the loop. With "/p", "/p/a" and "/p/old" remembered and "/p/old" gone, the set ends
    // up holding the first two.
    const QSet<QString> wanted = m_expanded;
    m_expanded.clear();
    for (const QString &folder : wanted) {
        const QModelIndex index = m_model->indexForUrl(QUrl(folder));
        // Folders gone from the new tree are forgotten.
        if (index.isValid())
            setExpanded(index, true);
    }
    m_applyingSelection = false;
    followSelection();
}

void FileTreeView::followSelection()
{
    const std::optional<QUrl> selection = m_workspace->selection();
    const QModelIndex target = selection ? m_model->indexForUrl(*selection) : QModelIndex();
    // An empty selection gives an invalid index, which equals an invalid target, so nothing is
    // touched when neither side has a row.
    const QModelIndex shown = selectionModel()->selectedIndexes().value(0);
    // Compared by selection only: while a click is handled the selection
    // model has selected the row but not yet moved its current index.
    if (shown != target) {
        m_applyingSelection = true;
        if (target.isValid()) {
            selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
            scrollTo(target);
        } else {
            selectionModel()->clear();
        }
        m_applyingSelection = false;
    }
    // Outside the condition, because the button may have to move or return although the selection
    // already matches, as after a swap of the tree.
    placeReindexButton();
}

void FileTreeView::sendSelection()
{
    if (m_applyingSelection)
        return;
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    std::optional<QUrl> url;
    // An empty selection is sent as no URL, which clears the controller's selection.
    if (!selected.isEmpty())
        url = selected.first().data(FileTreeModel::UrlRole).toUrl();
    m_workspace->setSelection(url);
    // The controller may have kept its selection (the same URL): follow it either way.
    placeReindexButton();
}

void FileTreeView::placeReindexButton()
{
    const std::optional<QUrl> selection = m_workspace->selection();
    QModelIndex target = selection ? m_model->indexForUrl(*selection) : QModelIndex();
    if (target.isValid() && target.data(FileTreeModel::IsFolderRole).toBool())
        target = QModelIndex();
    // The same row is not enough: its widget must still exist, or the button is made again. With
    // no target and no earlier row there is nothing to do.
    if (target == m_buttonRow && (!target.isValid() || indexWidget(target)))
        return;
    if (m_buttonRow.isValid())
        setIndexWidget(m_buttonRow, nullptr);
    m_buttonRow = target;
    if (!target.isValid())
        return;
    // Needs no parent, as setIndexWidget hands it to the view, which deletes it when it is
    // replaced or the model is reset.
    auto *button = new QToolButton;
    button->setObjectName(QStringLiteral("reindexButton"));
    button->setIcon(symbolIcon(QStringLiteral("arrow.clockwise")));
    button->setAutoRaise(true);
    // Clicks only: a focusable index widget takes the focus whenever its row
    // becomes current, and the next key meant for the tree (Space, Return,
    // the arrows) then pressed it or left the tree.
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolTip(QStringLiteral("Reindex this file in the semantic index"));
    button->setAccessibleName(QStringLiteral("Reindex this file in the semantic index"));
    const QUrl url = target.data(FileTreeModel::UrlRole).toUrl();
    connect(button, &QToolButton::clicked, this, [this, url] { m_workspace->setPendingReindex(PendingReindex{url}); });
    setIndexWidget(target, button);
}

void FileTreeView::showReindexAlert()
{
    const std::optional<PendingReindex> pending = m_workspace->pendingReindex();
    if (m_reindexAlert) {
        // The alert shows one request; another one replaces it.
        if (pending && m_reindexAlertId == pending->id())
            return;
        // Disconnected before closing, so the old alert's finished handler does not run for a
        // request that has been replaced.
        m_reindexAlert->disconnect(this);
        m_reindexAlert->close();
        m_reindexAlert->deleteLater();
    }
    if (!pending)
        return;

    const QString title = QStringLiteral("Reindex ") + lastPathComponent(pending->url.path()) + QLatin1Char('?');
    auto *alert = new QMessageBox(window());
    alert->setObjectName(QStringLiteral("reindexAlert"));
    alert->setIcon(QMessageBox::Question);
    alert->setWindowTitle(title);
    // File names are outside text.
    alert->setTextFormat(Qt::PlainText);
    alert->setText(title);
    alert->setInformativeText(QStringLiteral("This will refresh embeddings for this file in the semantic index."));
    QPushButton *reindex = alert->addButton(QStringLiteral("Reindex"), QMessageBox::DestructiveRole);
    reindex->setObjectName(QStringLiteral("reindexConfirmButton"));
    QPushButton *cancel = alert->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("reindexCancelButton"));
    // Return and Escape both cancel, so reindexing takes a deliberate choice.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    alert->setWindowModality(Qt::WindowModal);
    m_reindexAlert = alert;
    m_reindexAlertId = pending->id();

    // The handler keeps its own copy, so it can tell whether the pending request is still the one
    // it asked about and leaves a newer one alone.
    const PendingReindex shown = *pending;
    connect(alert, &QMessageBox::finished, this, [this, alert, reindex, shown] {
        // Compared by button, since the result code of a message box with custom buttons does not
        // tell which was pressed.
        const bool confirmed = alert->clickedButton() == reindex;
        alert->deleteLater();
        if (confirmed)
            startDetached(m_workspace->reindexPendingFile(shown), m_workspace, {});
        // Closing the alert, either way, ends the request.
        if (m_workspace->pendingReindex() == shown)
            m_workspace->setPendingReindex(std::nullopt);
    });
    alert->open();
}

void FileTreeView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid()) {
        const std::optional<FileRowDelegate::Chip> chip
            = m_delegate->removeControlAt(rowOption(index), index, event->position().toPoint());
        if (chip) {
            // The remove control is a button of its own: it does not select the row.
            m_pressedRemove = chip->tag;
            m_pressedRow = index;
            event->accept();
            return;
        }
    }
    // An ordinary press drops any remembered chip, so its release goes to the tree as usual.
    m_pressedRemove.clear();
    m_pressedRow = QPersistentModelIndex();
    QTreeView::mousePressEvent(event);
}

void FileTreeView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_pressedRow.isValid()) {
        const QModelIndex index = m_pressedRow;
        // Both members are cleared before the tag is detached, so no press outlives its release.
        // The pointer is null if the tag was deleted meanwhile.
        QPointer<FileTag> pressed = m_pressedRemove;
        m_pressedRow = QPersistentModelIndex();
        m_pressedRemove.clear();
        // The release must hit the same chip in the same row; moving off it before letting go
        // cancels the removal.
        const std::optional<FileRowDelegate::Chip> chip
            = index == indexAt(event->position().toPoint())
            ? m_delegate->removeControlAt(rowOption(index), index, event->position().toPoint())
            : std::nullopt;
        if (pressed && chip && chip->tag == pressed)
            m_model->detachTag(pressed, index.data(FileTreeModel::UrlRole).toUrl());
        // The tree never saw the press, so it is not given the release either.
        event->accept();
        return;
    }
    QTreeView::mouseReleaseEvent(event);
}

} // namespace doveraz
