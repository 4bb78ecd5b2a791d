#pragma once

#include "Doveraz/Git/GitFileStatus.h"

#include <QCache>
#include <QFont>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QStaticText>
#include <QString>
#include <QStyledItemDelegate>

#include <optional>

namespace doveraz {

class FileTag;
class FileTreeModel;

// Paints a row of the file tree: icon, name, the file's tags as chips with a
// remove control, and the git badge; folders show icon and name only. The
// reindex button is the selected file's index widget, placed at the row's end.
//
// A screen of rows repeats the same few hundred tags: each tag's chip is
// measured, its name laid out and its capsule filled once per font and pixel
// ratio (`ChipFace`, kept by name), and a row only places and draws them;
// file names are measured and laid out once per font (`NameFace`).
class FileRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // How a tag's chip is drawn at a font: its width, its name laid out (none
    // for names that drawText() formats: tabs, breaks), whether that text must
    // be clipped to its place, and its capsule filled on its own.
    struct ChipFace
    {
        int width = 0;
        QStaticText text;
        bool clipText = false;
        QPixmap capsule;
    };

    struct Chip
    {
        QPointer<FileTag> tag;
        QString name;
        QRect rect;
        QRect remove;
        ChipFace face;
    };

    // Where each part of a row goes; painting, tooltips and clicks share it.
    struct RowLayout
    {
        QRect icon;
        QRect name;
        QString shownName;
        // The name laid out, when it is shown whole and drawText() would not format it.
        QStaticText nameText;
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
    // The face of the chip named so, in the chip font, for rows of this option.
    ChipFace chipFace(const QString &name, const QFont &font, int height, qreal pixelRatio) const;
    struct NameFace
    {
        int advance = 0;
        QStaticText text;
    };
    // A file's name measured and laid out in the rows' font.
    NameFace nameFace(const QString &name, const QFont &font) const;

    FileTreeModel *m_model;
    // Faces cost their capsule's bytes; the least recently drawn go first.
    mutable QCache<QString, ChipFace> m_chipFaces;
    mutable QFont m_chipFacesFont;
    mutable QCache<QString, NameFace> m_nameFaces;
    mutable QFont m_nameFacesFont;
};

} // namespace doveraz
