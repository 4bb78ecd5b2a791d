/*
 * Lays out, paints and hit-tests the rows of the file tree. layoutRow() turns an index into
 * rectangles, shown name, chips and badge; painting, tooltips and the search for a remove control
 * each call it anew with their own option, so they agree as long as the options do. It draws on
 * two caches, one of chip faces and one of name faces, which are emptied when their font changes.
 * Text is normally drawn from a prepared layout, with drawText() as the fallback for names that
 * are elided, hold tabs or breaks, or overrun their place. sizeHint() and updateEditorGeometry()
 * rely on the same chip height and button size as layoutRow(), so these must change together.
 */
#include "Doveraz/Workspace/FileRowDelegate.h"

#include "Doveraz/Cache/CacheSymbolIcon.h"
#include "Doveraz/Cache/TagColor.h"
#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Workspace/FileTreeModel.h"
#include "Platform/UI/PlainToolTip.h"
#include "Platform/UI/TextStyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QStaticText>
#include <QStyle>
#include <QToolTip>

#include <memory>

namespace doveraz {

namespace {

constexpr int iconSize = 16;
constexpr int partSpacing = 8;
constexpr int chipSpacing = 6;
constexpr int chipLeading = 8;
constexpr int chipTrailing = 6;
constexpr int removeSize = 10;
constexpr int removeGap = 4;
constexpr int badgePaddingX = 6;
constexpr int badgePaddingY = 2;
constexpr int minimumNameWidth = 40;
// Room for the capsules of several hundred tags.
constexpr int chipFaceBytes = 4 << 20;
// Names of many screens of rows.
constexpr int nameFaceCount = 4096;

QFont chipFont(const QFont &base)
{
    return textStyleFont(TextStyle::caption, base);
}

QFont badgeFont(const QFont &base)
{
    return textStyleFont(TextStyle::caption2, base);
}

// In a row 24 high, a part 16 high starts 4 below the row's top. A part taller than the row starts
// above it.
QRect centredVertically(const QRect &row, int x, int width, int height)
{
    return QRect(x, row.top() + (row.height() - height) / 2, width, height);
}

// A radius of half the height makes the ends half circles. The painter is left without a pen and
// with the fill as its brush, so callers set a pen before drawing text. Antialiasing is up to the
// caller.
void drawCapsule(QPainter *painter, const QRectF &rect, const QColor &fill)
{
    const qreal radius = rect.height() / 2;
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(rect, radius, radius);
}

QRectF chipCapsule(const QRect &chip)
{
    // Half a pixel is taken off each side: a chip 18 high gets a capsule 17 high with a radius of
    // 8.5.
    return QRectF(chip).adjusted(0.5, 0.5, -0.5, -0.5);
}

// The cached capsule and the one paint() draws directly both take their fill from here, so they
// match.
QColor chipFill(const QString &name)
{
    QColor fill = tagColor(name);
    fill.setAlphaF(0.9f);
    return fill;
}

// drawText() turns tabs into stops and breaks into spaces; such names are left to it.
bool formattedByDrawText(const QString &name)
{
    return name.contains(QLatin1Char('\t')) || name.contains(QLatin1Char('\n')) || name.contains(QLatin1Char('\r'));
}

// The text laid out once for drawing many times; none for text drawText() formats.
QStaticText laidOut(const QString &text, const QFont &font)
{
    QStaticText line;
    // A default QStaticText has empty text; callers test for that to fall back to drawText().
    if (text.isEmpty() || formattedByDrawText(text))
        return line;
    line.setText(text);
    // The default format guesses whether text is markup, so a name such as "<b>x</b>" would lose
    // its tags.
    line.setTextFormat(Qt::PlainText);
    // Preparing with the drawing font makes size() right for textOrigin() and fitsIn(), and spares
    // a new layout as long as the painter uses that same font.
    line.prepare(QTransform(), font);
    return line;
}

// Where drawText() with AlignLeft | AlignVCenter | TextSingleLine puts the line's top left.
QPointF textOrigin(const QRect &rect, const QStaticText &text)
{
    return QPointF(rect.left(), rect.top() + (rect.height() - text.size().height()) / 2);
}

// The line stays inside the rect: drawText() would not clip it.
bool fitsIn(const QRect &rect, const QStaticText &text)
{
    return QRectF(rect).contains(QRectF(textOrigin(rect, text), text.size()));
}

// drawText() clips a line that overruns its rect. Whether that clip takes
// pixels away depends only on the text, the rect's size and the pixel ratio
// (rows put chips at whole pixels), so it is tried once: the line drawn with
// and without it.
bool clipChangesPixels(const QRect &rect, const QStaticText &text, const QFont &font, qreal pixelRatio)
{
    if (fitsIn(rect, text))
        return false;
    // The margin gives overrunning glyphs room to show up in the unclipped image. A rect of 40 by
    // 18 is placed at (18, 18) in an image of 76 by 54, before scaling by the pixel ratio.
    const int margin = rect.height();
    const QRect place = rect.translated(-rect.topLeft()).translated(margin, margin);
    const auto drawn = [&](bool clipped) {
        // Opaque, as a window's backing store is, so the glyphs are those it gets.
        QImage image((place.size() + QSize(2 * margin, 2 * margin)) * pixelRatio, QImage::Format_RGB32);
        image.setDevicePixelRatio(pixelRatio);
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::white);
        if (clipped)
            painter.setClipRect(place);
        painter.drawStaticText(textOrigin(place, text), text);
        // The painter has to let go of the image before it is returned, since the return value is
        // made before the local painter is destroyed.
        painter.end();
        return image;
    };
    return drawn(true) != drawn(false);
}

} // namespace

// The first cache is limited by bytes, as chipFace() passes a cost for each entry; the second by
// count, as nameFace() inserts at the default cost of 1.
FileRowDelegate::FileRowDelegate(FileTreeModel &model, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_model(&model)
    , m_chipFaces(chipFaceBytes)
    , m_nameFaces(nameFaceCount)
{
}

// Entries are keyed by name alone, so a tag has one face at a time: one made for another height or
// pixel ratio is made again and replaces it. The height is compared in device pixels, so 18 at a
// ratio of 1.5 must be 27. The face is returned by value because a later insert may evict the
// cached one; the copy is cheap, as pixmap and static text share their data.
FileRowDelegate::ChipFace FileRowDelegate::chipFace(const QString &name, const QFont &font, int height,
    qreal pixelRatio) const
{
    if (font != m_chipFacesFont) {
        m_chipFaces.clear();
        m_chipFacesFont = font;
    }
    if (const ChipFace *face = m_chipFaces.object(name);
        face && face->capsule.height() == qRound(height * pixelRatio) && face->capsule.devicePixelRatio() == pixelRatio)
        return *face;

    auto face = std::make_unique<ChipFace>();
    const int textWidth = QFontMetrics(font).horizontalAdvance(name);
    // A name 40 wide gives 8 + 40 + 4 + 10 + 6 = 68. layoutRow() and paint() take the width apart
    // again with the same constants.
    face->width = chipLeading + textWidth + removeGap + removeSize + chipTrailing;
    face->text = laidOut(name, font);
    if (!face->text.text().isEmpty())
        face->clipText = clipChangesPixels(QRect(chipLeading, 0, textWidth, height), face->text, font, pixelRatio);
    // Filled on its own it blends onto any row as the capsule drawn there would.
    face->capsule = QPixmap(QSize(face->width, height) * pixelRatio);
    face->capsule.setDevicePixelRatio(pixelRatio);
    // A new pixmap has undefined content; the corners outside the capsule must be transparent for
    // the row to show through.
    face->capsule.fill(Qt::transparent);
    {
        QPainter painter(&face->capsule);
        painter.setRenderHint(QPainter::Antialiasing);
        drawCapsule(&painter, chipCapsule(QRect(0, 0, face->width, height)), chipFill(name));
    }
    // Copied before the insert: QCache takes ownership and deletes the object at once if its cost
    // exceeds the whole limit, so the pointer must not be used afterwards.
    const ChipFace made = *face;
    // Counted in device pixels at 4 bytes each: 68 by 18 at a ratio of 2 is 136 * 36 * 4 = 19584
    // bytes.
    const qsizetype bytes = qsizetype(made.capsule.width()) * made.capsule.height() * 4;
    m_chipFaces.insert(name, face.release(), std::max<qsizetype>(1, bytes));
    return made;
}

// Works like chipFace(), but holds no pixmap, so neither row height nor pixel ratio makes an entry
// stale; only a new font does.
FileRowDelegate::NameFace FileRowDelegate::nameFace(const QString &name, const QFont &font) const
{
    if (font != m_nameFacesFont) {
        m_nameFaces.clear();
        m_nameFacesFont = font;
    }
    if (const NameFace *face = m_nameFaces.object(name))
        return *face;
    auto face = std::make_unique<NameFace>();
    face->advance = QFontMetrics(font).horizontalAdvance(name);
    face->text = laidOut(name, font);
    const NameFace made = *face;
    m_nameFaces.insert(name, face.release());
    return made;
}

// Places parts from left to right, with x as the next free position. In a row from 0 to 299 the
// icon takes 2 to 17 and the name starts at 26; a file's parts end before 275. A name 80 wide ends
// at 105, a chip 68 wide takes 114 to 181, and a badge follows at 190. An index without a node
// gives an empty layout.
FileRowDelegate::RowLayout FileRowDelegate::layoutRow(const QStyleOptionViewItem &option,
    const QModelIndex &index) const
{
    RowLayout layout;
    const FileItem *node = m_model->item(index);
    if (!node)
        return layout;
    const QRect row = option.rect;
    int x = row.left() + 2;
    layout.icon = centredVertically(row, x, iconSize, iconSize);
    x = layout.icon.right() + 1 + partSpacing;

    const QString name = FileTreeModel::name(*node);
    const QFontMetrics nameMetrics(option.font);
    if (node->isFolder()) {
        layout.name = QRect(x, row.top(), std::max(0, row.right() - x), row.height());
        layout.shownName = nameMetrics.elidedText(name, Qt::ElideRight, layout.name.width());
        return layout;
    }

    // The end of a file row is kept for the reindex button of the selected file.
    const int end = row.right() - buttonSize - 4;

    const QFontMetrics badgeMetrics(badgeFont(option.font));
    layout.badge = m_model->gitStatus(*node);
    int badgeWidth = 0;
    // The width stays 0 without a badge, and the sums below read 0 as no badge and reserve no gap
    // for it.
    if (layout.badge)
        badgeWidth = badgeMetrics.horizontalAdvance(gitStatusLetter(*layout.badge)) + 2 * badgePaddingX;

    const QFont font = chipFont(option.font);
    const int chipHeight = QFontMetrics(font).height() + 4;
    const qreal pixelRatio = option.widget ? option.widget->devicePixelRatioF() : qApp->devicePixelRatio();
    QList<ChipFace> faces;
    int chipsWidth = 0;
    const QList<FileTag *> tags = m_model->tags(node->url());
    faces.reserve(tags.size());
    for (FileTag *tag : tags) {
        // Faces are fetched for chips that may later be left out too, because the name's room
        // depends on the width of them all. They are kept as copies, since fetching one may evict
        // another from the cache.
        faces.append(chipFace(tag->name(), font, chipHeight, pixelRatio));
        chipsWidth += faces.constLast().width + chipSpacing;
    }

    // The name gives way first, down to a few letters; then chips that do not fit are left out.
    const NameFace shown = nameFace(name, option.font);
    const int natural = shown.advance + 1;
    const int room = end - x - chipsWidth - (badgeWidth ? badgeWidth + partSpacing : 0);
    // The room can be negative when there are many chips. With a room of -12, a name 80 wide gets
    // 40, while one 30 wide keeps its 30. The next line caps this at the space before the end,
    // down to 0 in a very narrow row.
    const int nameWidth = std::min(natural, std::max(minimumNameWidth, room));
    layout.name = QRect(x, row.top(), std::max(0, std::min(nameWidth, end - x)), row.height());
    // Advances are fractional: a name given its own width is not elided.
    if (natural <= layout.name.width()) {
        layout.shownName = name;
        layout.nameText = shown.text;
    } else {
        // nameText stays empty here, which makes paint() draw the elided name with drawText().
        layout.shownName = nameMetrics.elidedText(name, Qt::ElideRight, layout.name.width());
    }
    x = layout.name.right() + 1 + partSpacing;

    const int chipsEnd = end - (badgeWidth ? badgeWidth + partSpacing : 0);
    for (int i = 0; i < tags.size(); ++i) {
        // Stops at the first chip that does not fit, even if a narrower one follows, so the chips
        // shown are always the first tags in order.
        if (x + faces[i].width > chipsEnd)
            break;
        Chip chip;
        // The tag is a guarded pointer that turns null if the tag is destroyed, so users of a
        // returned chip must check it. The name is copied, so drawing needs no tag.
        chip.tag = tags[i];
        chip.name = tags[i]->name();
        chip.face = faces[i];
        chip.rect = centredVertically(row, x, faces[i].width, chipHeight);
        // QRect::right() is the last pixel inside, hence the + 1: in a chip from 114 to 181 the
        // control takes 166 to 175 and leaves 6 pixels after it.
        chip.remove = QRect(chip.rect.right() - chipTrailing - removeSize + 1,
            chip.rect.top() + (chip.rect.height() - removeSize) / 2, removeSize, removeSize);
        layout.chips.append(chip);
        x = chip.rect.right() + 1 + chipSpacing;
    }
    // x already holds the smaller gap between chips; this widens it to the gap between parts.
    // Without chips, the name has left the full gap.
    if (!layout.chips.isEmpty())
        x += partSpacing - chipSpacing;

    if (layout.badge) {
        const int height = badgeMetrics.height() + 2 * badgePaddingY;
        // The badge follows the last part directly, but is pulled back if it would run into the
        // space kept for the button.
        layout.badgeRect = centredVertically(row, std::min(x, end - badgeWidth), badgeWidth, height);
    }
    return layout;
}

// Lays the row out again instead of remembering what was painted, so the option must carry the
// rect, font and widget used for painting. The point is in the same coordinates as the option's
// rect.
std::optional<FileRowDelegate::Chip> FileRowDelegate::removeControlAt(const QStyleOptionViewItem &option,
    const QModelIndex &index, const QPoint &point) const
{
    const RowLayout layout = layoutRow(option, index);
    for (const Chip &chip : layout.chips) {
        // A little slack around the small glyph.
        if (chip.remove.adjusted(-2, -2, 2, 2).contains(point))
            return chip;
    }
    return std::nullopt;
}

void FileRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    // Background and selection only; the parts are drawn below.
    opt.text.clear();
    opt.icon = QIcon();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    const RowLayout layout = layoutRow(option, index);
    const FileItem *node = m_model->item(index);
    // Returns before save(), so the save and restore calls stay paired; such a row shows its
    // background only.
    if (!node)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    const bool selected = option.state & QStyle::State_Selected;
    const QIcon::Mode mode = (option.state & QStyle::State_Enabled) ? QIcon::Normal : QIcon::Disabled;
    FileTreeModel::icon(*node).paint(painter, layout.icon, Qt::AlignCenter, mode);

    const QPalette::ColorGroup group = (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    painter->setFont(option.font);
    painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    // drawStaticText() does not clip, so the prepared layout is used only when it lies within the
    // name's rect. Folders, elided names and names with tabs or breaks have no layout and take the
    // other branch.
    if (!layout.nameText.text().isEmpty() && fitsIn(layout.name, layout.nameText))
        painter->drawStaticText(textOrigin(layout.name, layout.nameText), layout.nameText);
    else
        painter->drawText(layout.name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, layout.shownName);

    if (!layout.chips.isEmpty()) {
        static const QIcon removeIcon = cacheSymbolIcon(QStringLiteral("xmark.circle.fill"));
        const QFont font = chipFont(option.font);
        painter->setFont(font);
        const qreal pixelRatio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        for (const Chip &chip : layout.chips) {
            // A face made for another pixel ratio (a paint into a pixmap of its own) is drawn anew.
            const bool asMade = chip.face.capsule.devicePixelRatio() == pixelRatio;
            if (asMade)
                painter->drawPixmap(chip.rect.topLeft(), chip.face.capsule);
            else
                drawCapsule(painter, chipCapsule(chip.rect), chipFill(chip.name));
            // Set for each chip, because drawCapsule() removes the pen when a capsule is drawn
            // anew.
            painter->setPen(Qt::white);
            // This comes out as wide as the name was measured: for the chip from 114 to 181 it is
            // 166 - 4 - 114 - 8 = 40. clipText was worked out for exactly this size.
            const QRect text(chip.rect.left() + chipLeading, chip.rect.top(),
                chip.remove.left() - removeGap - chip.rect.left() - chipLeading, chip.rect.height());
            if (!asMade || chip.face.text.text().isEmpty()) {
                painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, chip.name);
            } else if (chip.face.clipText) {
                // Intersecting keeps the clip the view has already set, and the restore stops this
                // chip's clip from cutting off the icon and the chips after it.
                painter->save();
                painter->setClipRect(text, Qt::IntersectClip);
                painter->drawStaticText(textOrigin(text, chip.face.text), chip.face.text);
                painter->restore();
            } else {
                painter->drawStaticText(textOrigin(text, chip.face.text), chip.face.text);
            }
            removeIcon.paint(painter, chip.remove, Qt::AlignCenter, mode);
        }
    }

    if (layout.badge) {
        const GitStatusColors colours = gitStatusColor(*layout.badge);
        drawCapsule(painter, QRectF(layout.badgeRect), colours.fill);
        painter->setFont(badgeFont(option.font));
        // Must come after drawCapsule(), which leaves no pen and would make the letter invisible.
        painter->setPen(colours.text);
        painter->drawText(layout.badgeRect, Qt::AlignCenter, gitStatusLetter(*layout.badge));
    }
    painter->restore();
}

// The height is the largest of the base class's hint, the chip height plus 4 and the button size
// plus 2, so at least 22. It does not depend on the row's tags, so adding or removing one leaves
// the height alone. The chip height must be computed as in layoutRow().
QSize FileRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const int chipHeight = QFontMetrics(chipFont(option.font)).height() + 4;
    size.setHeight(std::max({size.height(), chipHeight + 4, buttonSize + 2}));
    return size;
}

void FileRowDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
    const QModelIndex &) const
{
    // The only index widget is the reindex button, at the row's end.
    const QRect row = option.rect;
    // In a row ending at 299 the button takes 278 to 297, clear of the parts that layoutRow() ends
    // before 275.
    editor->setGeometry(row.right() - buttonSize - 1, row.top() + (row.height() - buttonSize) / 2, buttonSize,
        buttonSize);
}

// Answers tooltip requests only and leaves other help events to the base class. The tip is tied to
// the rect of the badge or chip under the cursor, so it goes away when the cursor leaves that
// rect.
bool FileRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
    const QModelIndex &index)
{
    if (event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const RowLayout layout = layoutRow(option, index);
    QString text;
    QRect area;
    if (layout.badge && layout.badgeRect.contains(event->pos())) {
        text = QStringLiteral("Git status: ") + gitStatusLetter(*layout.badge);
        area = layout.badgeRect;
    }
    for (const Chip &chip : layout.chips) {
        if (chip.rect.contains(event->pos())) {
            // The slack equals that of removeControlAt(), so the tip speaks of removal where that
            // method finds the control; change both together.
            text = (chip.remove.adjusted(-2, -2, 2, 2).contains(event->pos()) ? QStringLiteral("Remove tag ")
                                                                               : QStringLiteral("Tag: "))
                + chip.name;
            area = chip.rect;
        }
    }
    // Over the icon, the name or a gap, a tip still showing from another part is taken down.
    if (text.isEmpty()) {
        QToolTip::hideText();
        return false;
    }
    // Tag names are the user's text: never read as markup.
    QToolTip::showText(event->globalPos(), plainToolTip(text), view->viewport(), area);
    return true;
}

} // namespace doveraz
