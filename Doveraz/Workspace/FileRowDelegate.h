#pragma once

#include "Doveraz/Git/GitFileStatus.h"

#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>

#include <optional>

namespace doveraz {

class FileTag;
class FileTreeModel;

// Paints a row of the file tree: icon, name, the file's tags as chips with a
// remove control, and the git badge; folders show icon and name only. The
// reindex button is the selected file's index widget, placed at the row's end.
class FileRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    struct Chip
    {
        QPointer<FileTag> tag;
        QString name;
        QRect rect;
        QRect remove;
    };

    // Where each part of a row goes; painting, tooltips and clicks share it.
    struct RowLayout
    {
        QRect icon;
        QRect name;
        QString shownName;
        QList<Chip> chips;
        std::optional<GitFileStatus> badge;
        QRect badgeRect;
    };

    explicit FileRowDelegate(FileTreeModel &model, QObject *parent = nullptr);

    RowLayout layoutRow(const QStyleOptionViewItem &option, const QModelIndex &index) const;
    // The chip whose remove control is at the point, if any.
    std::optional<Chip> removeControlAt(const QStyleOptionViewItem &option, const QModelIndex &index,
        const QPoint &point) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
        const QModelIndex &index) override;

    static constexpr int buttonSize = 20;

private:
    FileTreeModel *m_model;
};

} // namespace doveraz
