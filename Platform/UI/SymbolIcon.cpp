#include "Platform/UI/SymbolIcon.h"

#include <QApplication>
#include <QFont>
#include <QList>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <QTransform>
#include <QtMath>

#include <cmath>
#include <utility>

namespace doveraz {

namespace {

struct SymbolMapping
{
    const char *themeName;
    QStyle::StandardPixmap fallback;
};

const QHash<QString, SymbolMapping> &symbolMappings()
{
    static const QHash<QString, SymbolMapping> mappings{
        {QStringLiteral("doc.text"), {"text-x-generic", QStyle::SP_FileIcon}},
        {QStringLiteral("doc"), {"text-x-generic", QStyle::SP_FileIcon}},
        {QStringLiteral("folder"), {"folder", QStyle::SP_DirIcon}},
        {QStringLiteral("swift"), {"text-x-script", QStyle::SP_FileIcon}},
        {QStringLiteral("paperclip"), {"mail-attachment", QStyle::SP_FileLinkIcon}},
        {QStringLiteral("star.fill"), {"starred", QStyle::SP_DialogYesButton}},
        {QStringLiteral("person.crop.circle.fill"), {"user-identity", QStyle::SP_DirHomeIcon}},
        {QStringLiteral("doc.text.magnifyingglass"), {"edit-find", QStyle::SP_FileDialogContentsView}},
        {QStringLiteral("arrow.clockwise"), {"view-refresh", QStyle::SP_BrowserReload}},
        {QStringLiteral("chevron.left"), {"go-previous", QStyle::SP_ArrowBack}},
        {QStringLiteral("chevron.up"), {"go-up", QStyle::SP_ArrowUp}},
        {QStringLiteral("chevron.down"), {"go-down", QStyle::SP_ArrowDown}},
        {QStringLiteral("chevron.right"), {"go-next", QStyle::SP_ArrowForward}},
        {QStringLiteral("slider.horizontal.3"), {"configure", QStyle::SP_FileDialogListView}},
        {QStringLiteral("doc.badge.plus"), {"document-new", QStyle::SP_FileIcon}},
        {QStringLiteral("clock"), {"document-open-recent", QStyle::SP_FileDialogInfoView}},
        {QStringLiteral("bell"), {"preferences-desktop-notification", QStyle::SP_MessageBoxInformation}},
        {QStringLiteral("creditcard"), {"wallet-open", QStyle::SP_DialogSaveButton}},
        {QStringLiteral("archivebox"), {"folder-downloads", QStyle::SP_DriveHDIcon}},
        {QStringLiteral("rectangle.portrait.and.arrow.right"), {"system-log-out", QStyle::SP_DialogCloseButton}},
        {QStringLiteral("folder.badge.plus"), {"folder-open", QStyle::SP_DirOpenIcon}},
        {QStringLiteral("arrow.down.doc"), {"document-import", QStyle::SP_ArrowDown}},
        {QStringLiteral("plus"), {"list-add", QStyle::SP_FileDialogNewFolder}},
        {QStringLiteral("globe"), {"applications-internet", QStyle::SP_DriveNetIcon}},
        {QStringLiteral("xmark"), {"window-close", QStyle::SP_DialogCloseButton}},
        {QStringLiteral("exclamationmark.triangle"), {"dialog-warning", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("doc.on.doc"), {"edit-copy", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("square.and.pencil"), {"document-edit", QStyle::SP_FileDialogNewFolder}},
        {QStringLiteral("wand.and.stars"), {"tools-wizard", QStyle::SP_DialogHelpButton}},
        {QStringLiteral("exclamationmark.triangle.fill"), {"dialog-warning", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("checkmark.circle.fill"), {"emblem-ok", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("dollarsign.circle.fill"), {"wallet-open", QStyle::SP_DialogSaveButton}},
        {QStringLiteral("sparkles"), {"starred", QStyle::SP_DialogYesButton}},
        {QStringLiteral("chart.pie.fill"), {"office-chart-pie", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("server.rack"), {"network-server", QStyle::SP_DriveNetIcon}},
        {QStringLiteral("text.bubble.fill"), {"mail-message", QStyle::SP_MessageBoxInformation}},
        {QStringLiteral("cpu"), {"cpu", QStyle::SP_ComputerIcon}},
        {QStringLiteral("text.quote"), {"format-text-italic", QStyle::SP_FileIcon}},
        {QStringLiteral("trash"), {"user-trash", QStyle::SP_TrashIcon}},
        {QStringLiteral("text.alignleft"), {"format-justify-left", QStyle::SP_FileDialogDetailedView}},
    };
    return mappings;
}

// Symbols that icon themes lack or draw as something else, and whose style
// fallback would say another thing (a plain cross for a circled one, nothing
// for a star): drawn here as outlines on a 16-point square.
using SymbolShape = QPainterPath (*)();

QPainterPath stroked(const QPainterPath &line, qreal width)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(line);
}

QPainterPath starShape()
{
    QPainterPath star;
    const QPointF centre(8, 8.6);
    for (int i = 0; i < 10; ++i) {
        const qreal radius = i % 2 ? 3.1 : 7.6;
        const qreal angle = -M_PI / 2 + i * M_PI / 5;
        const QPointF point = centre + QPointF(std::cos(angle), std::sin(angle)) * radius;
        if (i == 0)
            star.moveTo(point);
        else
            star.lineTo(point);
    }
    star.closeSubpath();
    return star;
}

QPainterPath paperclipShape()
{
    QPainterPath clip;
    clip.moveTo(11, 6);
    clip.lineTo(11, 11.5);
    clip.arcTo(QRectF(5, 8.5, 6, 6), 0, -180);
    clip.lineTo(5, 4);
    clip.arcTo(QRectF(5, 1.75, 4.5, 4.5), 180, -180);
    clip.lineTo(9.5, 11.2);
    clip.arcTo(QRectF(6.5, 9.7, 3, 3), 0, -180);
    clip.lineTo(6.5, 5.5);
    QTransform tilt;
    tilt.translate(8, 8);
    tilt.rotate(40);
    tilt.translate(-8, -8);
    return tilt.map(stroked(clip, 1.3));
}

QPainterPath xmarkCircleFillShape()
{
    QPainterPath circle;
    circle.addEllipse(QPointF(8, 8), 7.5, 7.5);
    QPainterPath cross;
    cross.moveTo(5.3, 5.3);
    cross.lineTo(10.7, 10.7);
    cross.moveTo(10.7, 5.3);
    cross.lineTo(5.3, 10.7);
    return circle.subtracted(stroked(cross, 1.8));
}

QPainterPath listBulletRectangleShape()
{
    QPainterPath frame;
    frame.addRoundedRect(QRectF(1, 2.5, 14, 11), 2.2, 2.2);
    QPainterPath lines;
    QPainterPath bullets;
    for (const qreal y : {5.5, 8.0, 10.5}) {
        lines.moveTo(6.7, y);
        lines.lineTo(12.2, y);
        bullets.addEllipse(QPointF(4.3, y), 0.9, 0.9);
    }
    return stroked(frame, 1.2).united(stroked(lines, 1.2)).united(bullets);
}

QPainterPath personFillShape()
{
    QPainterPath person;
    person.addEllipse(QPointF(8, 4.8), 3.3, 3.3);
    QPainterPath body;
    body.moveTo(2, 15);
    body.cubicTo(2, 10.8, 4.8, 9.3, 8, 9.3);
    body.cubicTo(11.2, 9.3, 14, 10.8, 14, 15);
    body.closeSubpath();
    return person.united(body);
}

QPainterPath cpuShape()
{
    QPainterPath chip;
    chip.addRoundedRect(QRectF(3.5, 3.5, 9, 9), 1.5, 1.5);
    QPainterPath core;
    core.addRect(QRectF(6, 6, 4, 4));
    QPainterPath pins;
    for (const qreal at : {5.7, 8.0, 10.3}) {
        pins.moveTo(at, 0.8);
        pins.lineTo(at, 3.5);
        pins.moveTo(at, 12.5);
        pins.lineTo(at, 15.2);
        pins.moveTo(0.8, at);
        pins.lineTo(3.5, at);
        pins.moveTo(12.5, at);
        pins.lineTo(15.2, at);
    }
    return stroked(chip, 1.2).united(core).united(stroked(pins, 1.1));
}

// A chevron pointing left, turned clockwise by the given angle.
QPainterPath chevronShape(qreal degrees)
{
    QPainterPath line;
    line.moveTo(10, 2.5);
    line.lineTo(4.5, 8);
    line.lineTo(10, 13.5);
    QTransform turn;
    turn.translate(8, 8);
    turn.rotate(degrees);
    turn.translate(-8, -8);
    return turn.map(stroked(line, 2.0));
}

QPainterPath chevronLeftShape() { return chevronShape(0); }
QPainterPath chevronUpShape() { return chevronShape(90); }
QPainterPath chevronRightShape() { return chevronShape(180); }
QPainterPath chevronDownShape() { return chevronShape(270); }

// A page with lines of text, a magnifying glass over its lower right corner.
QPainterPath docTextMagnifyingGlassShape()
{
    QPainterPath page;
    page.addRoundedRect(QRectF(1.5, 1, 10, 13.5), 1.8, 1.8);
    QPainterPath lines;
    for (const qreal y : {4.5, 7.0}) {
        lines.moveTo(4, y);
        lines.lineTo(9, y);
    }
    lines.moveTo(4, 9.5);
    lines.lineTo(5.5, 9.5);
    const QPointF lensCentre(10.5, 10.5);
    QPainterPath clearing;
    clearing.addEllipse(lensCentre, 4.6, 4.6);
    const QPainterPath underGlass = stroked(page, 1.2).united(stroked(lines, 1.2)).subtracted(clearing);
    QPainterPath lens;
    lens.addEllipse(lensCentre, 3.1, 3.1);
    QPainterPath handle;
    handle.moveTo(12.9, 12.9);
    handle.lineTo(15, 15);
    return underGlass.united(stroked(lens, 1.4)).united(stroked(handle, 2.0));
}

QPainterPath plusShape()
{
    QPainterPath cross;
    cross.moveTo(8, 2.5);
    cross.lineTo(8, 13.5);
    cross.moveTo(2.5, 8);
    cross.lineTo(13.5, 8);
    return stroked(cross, 1.8);
}

// An arrow from one point to another, its head at the second.
QPainterPath arrowLine(QPointF from, QPointF to)
{
    QPainterPath arrow;
    arrow.moveTo(from);
    arrow.lineTo(to);
    const QPointF back = from - to;
    const qreal length = std::hypot(back.x(), back.y());
    const QPointF unit = back / length * 3.6;
    for (const qreal turn : {M_PI / 4, -M_PI / 4}) {
        const QPointF wing(unit.x() * std::cos(turn) - unit.y() * std::sin(turn),
                           unit.x() * std::sin(turn) + unit.y() * std::cos(turn));
        arrow.moveTo(to);
        arrow.lineTo(to + wing);
    }
    return stroked(arrow, 1.5);
}

// Two arrows pointing in to the centre from opposite corners, and out to them.
QPainterPath arrowsInShape() { return arrowLine({2, 2}, {6.8, 6.8}).united(arrowLine({14, 14}, {9.2, 9.2})); }
QPainterPath arrowsOutShape() { return arrowLine({6.8, 6.8}, {2, 2}).united(arrowLine({9.2, 9.2}, {14, 14})); }

// A luggage tag pointing up and left, with its hole.
QPainterPath tagOutline()
{
    QPainterPath tag;
    tag.moveTo(1.5, 8);
    tag.lineTo(5.5, 3.2);
    tag.lineTo(14.5, 3.2);
    tag.lineTo(14.5, 12.8);
    tag.lineTo(5.5, 12.8);
    tag.closeSubpath();
    QTransform turn;
    turn.translate(8, 8);
    turn.rotate(45);
    turn.scale(0.86, 0.86);
    turn.translate(-8, -8);
    return turn.map(tag);
}

QPointF tagHole()
{
    QTransform turn;
    turn.translate(8, 8);
    turn.rotate(45);
    turn.scale(0.86, 0.86);
    turn.translate(-8, -8);
    return turn.map(QPointF(5.6, 8));
}

QPainterPath tagShape()
{
    QPainterPath hole;
    hole.addEllipse(tagHole(), 1.2, 1.2);
    return stroked(tagOutline(), 1.3).united(stroked(hole, 1.1));
}

QPainterPath tagFillShape()
{
    QPainterPath hole;
    hole.addEllipse(tagHole(), 1.3, 1.3);
    QPainterPath tag = tagOutline();
    tag.setFillRule(Qt::WindingFill);
    return tag.united(stroked(tagOutline(), 1.3)).subtracted(hole);
}

// A box with two layers stacked above it.
QPainterPath squareStackShape()
{
    QPainterPath box;
    box.addRoundedRect(QRectF(2, 7, 12, 7), 1.6, 1.6);
    QPainterPath layers;
    layers.moveTo(3.6, 4.8);
    layers.lineTo(12.4, 4.8);
    layers.moveTo(5.2, 2.4);
    layers.lineTo(10.8, 2.4);
    return stroked(box, 1.2).united(stroked(layers, 1.2));
}

// An open tray: its rim and the dip in its floor.
QPainterPath trayShape()
{
    QPainterPath tray;
    tray.moveTo(1.5, 9);
    tray.lineTo(3.6, 3);
    tray.lineTo(12.4, 3);
    tray.lineTo(14.5, 9);
    tray.lineTo(14.5, 13.5);
    tray.lineTo(1.5, 13.5);
    tray.closeSubpath();
    tray.moveTo(1.5, 9);
    tray.lineTo(5.4, 9);
    tray.lineTo(6.4, 10.8);
    tray.lineTo(9.6, 10.8);
    tray.lineTo(10.6, 9);
    tray.lineTo(14.5, 9);
    return stroked(tray, 1.2);
}

// Three sliders, each a line with its knob.
QPainterPath slidersShape()
{
    QPainterPath lines;
    QPainterPath knobs;
    const QList<QPointF> knobAt{{10.5, 3.5}, {5, 8}, {9.5, 12.5}};
    for (const QPointF &knob : knobAt) {
        lines.moveTo(1.5, knob.y());
        lines.lineTo(14.5, knob.y());
        knobs.addEllipse(knob, 2.1, 2.1);
    }
    return stroked(lines, 1.2).united(knobs);
}

QPainterPath dollarsignCircleFillShape()
{
    QPainterPath circle;
    circle.addEllipse(QPointF(8, 8), 7.5, 7.5);
    QFont font;
    font.setBold(true);
    font.setPixelSize(11);
    QPainterPath sign;
    sign.addText(QPointF(0, 0), font, QStringLiteral("$"));
    const QRectF bounds = sign.boundingRect();
    sign.translate(QPointF(8, 8) - bounds.center());
    return circle.subtracted(sign);
}

// A card with its magnetic strip and a line of text.
QPainterPath creditcardShape()
{
    QPainterPath card;
    card.addRoundedRect(QRectF(1.2, 3, 13.6, 10), 1.8, 1.8);
    QPainterPath strip;
    strip.addRect(QRectF(1.2, 5.4, 13.6, 2.2));
    QPainterPath text;
    text.moveTo(3.5, 10.6);
    text.lineTo(6.5, 10.6);
    return stroked(card, 1.2).united(strip).united(stroked(text, 1.2));
}

QPainterPath boltFillShape()
{
    QPainterPath bolt;
    bolt.moveTo(9.6, 0.8);
    bolt.lineTo(2.8, 9.2);
    bolt.lineTo(7.4, 9.2);
    bolt.lineTo(6.2, 15.2);
    bolt.lineTo(13.2, 6.6);
    bolt.lineTo(8.6, 6.6);
    bolt.closeSubpath();
    return bolt;
}

QPainterPath clockShape()
{
    QPainterPath face;
    face.addEllipse(QPointF(8, 8), 6.6, 6.6);
    QPainterPath hands;
    hands.moveTo(8, 4);
    hands.lineTo(8, 8);
    hands.lineTo(10.8, 9.6);
    return stroked(face, 1.3).united(stroked(hands, 1.4));
}

QPainterPath bellShape()
{
    QPainterPath bell;
    bell.moveTo(2.5, 12.2);
    bell.lineTo(13.5, 12.2);
    bell.cubicTo(12, 10.8, 12.2, 9, 12.2, 7.2);
    bell.cubicTo(12.2, 4.6, 10.4, 2.6, 8, 2.6);
    bell.cubicTo(5.6, 2.6, 3.8, 4.6, 3.8, 7.2);
    bell.cubicTo(3.8, 9, 4, 10.8, 2.5, 12.2);
    bell.closeSubpath();
    QPainterPath knob;
    knob.moveTo(8, 1.2);
    knob.lineTo(8, 2.6);
    QPainterPath clapper;
    clapper.addEllipse(QPointF(8, 14), 1.4, 1.4);
    return stroked(bell, 1.2).united(stroked(knob, 1.3)).united(clapper);
}

// A four-pointed star with its sides curved in to the centre.
QPainterPath sparkle(QPointF centre, qreal radius)
{
    QPainterPath star;
    star.moveTo(centre + QPointF(0, -radius));
    star.quadTo(centre, centre + QPointF(radius, 0));
    star.quadTo(centre, centre + QPointF(0, radius));
    star.quadTo(centre, centre + QPointF(-radius, 0));
    star.quadTo(centre, centre + QPointF(0, -radius));
    return star;
}

QPainterPath sparklesShape() { return sparkle({6.5, 9.5}, 5.8).united(sparkle({12.4, 3.6}, 3.2)); }

QPainterPath arrowDownDocShape()
{
    QPainterPath page;
    page.addRoundedRect(QRectF(2.5, 1, 11, 14), 1.8, 1.8);
    return stroked(page, 1.2).united(arrowLine({8, 4}, {8, 11.2}));
}

QPainterPath archiveboxShape()
{
    QPainterPath lid;
    lid.addRoundedRect(QRectF(1.5, 2.5, 13, 3.5), 1, 1);
    QPainterPath box;
    box.moveTo(2.6, 6);
    box.lineTo(2.6, 13.5);
    box.lineTo(13.4, 13.5);
    box.lineTo(13.4, 6);
    QPainterPath handle;
    handle.moveTo(6.2, 8.6);
    handle.lineTo(9.8, 8.6);
    return stroked(lid, 1.2).united(stroked(box, 1.2)).united(stroked(handle, 1.3));
}

QPainterPath textBubbleFillShape()
{
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(1, 1.5, 14, 10.5), 3, 3);
    QPainterPath tail;
    tail.moveTo(3.6, 11);
    tail.lineTo(3.4, 15);
    tail.lineTo(8, 11.5);
    tail.closeSubpath();
    QPainterPath lines;
    lines.moveTo(4, 5);
    lines.lineTo(12, 5);
    lines.moveTo(4, 8.3);
    lines.lineTo(10, 8.3);
    return bubble.united(tail).subtracted(stroked(lines, 1.3));
}

QPainterPath checkmarkCircleFillShape()
{
    QPainterPath circle;
    circle.addEllipse(QPointF(8, 8), 7.5, 7.5);
    QPainterPath tick;
    tick.moveTo(4.8, 8.2);
    tick.lineTo(7.1, 10.5);
    tick.lineTo(11.3, 5.6);
    return circle.subtracted(stroked(tick, 1.8));
}

// A circle holding three lines, each shorter than the one above: a filter.
QPainterPath filterCircleShape()
{
    QPainterPath circle;
    circle.addEllipse(QPointF(8, 8), 6.9, 6.9);
    QPainterPath lines;
    for (const auto &[y, half] : {std::pair{5.4, 3.6}, std::pair{8.0, 2.4}, std::pair{10.6, 1.2}}) {
        lines.moveTo(8 - half, y);
        lines.lineTo(8 + half, y);
    }
    return stroked(circle, 1.2).united(stroked(lines, 1.3));
}

// A parcel seen from above one corner: three faces with the seams between them.
QPainterPath shippingboxFillShape()
{
    QPainterPath box;
    box.moveTo(8, 1);
    box.lineTo(14.5, 4.5);
    box.lineTo(14.5, 11.5);
    box.lineTo(8, 15);
    box.lineTo(1.5, 11.5);
    box.lineTo(1.5, 4.5);
    box.closeSubpath();
    QPainterPath seams;
    seams.moveTo(1.5, 4.5);
    seams.lineTo(8, 8);
    seams.lineTo(14.5, 4.5);
    seams.moveTo(8, 8);
    seams.lineTo(8, 15);
    seams.moveTo(4.75, 2.75);   // the tape across the lid
    seams.lineTo(11.25, 6.25);
    return box.subtracted(stroked(seams, 0.9));
}

// A circle open at the top right, its end an arrowhead turning clockwise.
QPainterPath arrowClockwiseShape()
{
    const QRectF circle(2.5, 3, 11, 11);
    QPainterPath arc;
    arc.arcMoveTo(circle, 60);
    arc.arcTo(circle, 60, -320);
    QPainterPath head;
    head.moveTo(10.2, 3.1);
    head.lineTo(6.8, 0.6);
    head.lineTo(6.8, 5.6);
    head.closeSubpath();
    return stroked(arc, 1.5).united(head);
}

QPainterPath trashLid()
{
    QPainterPath lid;
    lid.moveTo(2, 3.5);
    lid.lineTo(14, 3.5);
    lid.moveTo(6, 3.5);
    lid.lineTo(6.4, 1.4);
    lid.lineTo(9.6, 1.4);
    lid.lineTo(10, 3.5);
    return stroked(lid, 1.3);
}

QPainterPath trashBody()
{
    QPainterPath body;
    body.moveTo(3.5, 3.5);
    body.lineTo(4.5, 14.5);
    body.lineTo(11.5, 14.5);
    body.lineTo(12.5, 3.5);
    return body;
}

QPainterPath trashRibs()
{
    QPainterPath ribs;
    ribs.moveTo(6.5, 6);
    ribs.lineTo(6.8, 12);
    ribs.moveTo(9.5, 6);
    ribs.lineTo(9.2, 12);
    return ribs;
}

QPainterPath trashShape()
{
    return trashLid().united(stroked(trashBody(), 1.3)).united(stroked(trashRibs(), 1.1));
}

QPainterPath trashFillShape()
{
    QPainterPath body = trashBody();
    body.closeSubpath();
    return trashLid().united(body.subtracted(stroked(trashRibs(), 1.1)));
}

// A four-pointed star centred on a point.
QPainterPath twinkle(QPointF centre, qreal radius)
{
    QPainterPath star;
    const qreal waist = radius * 0.28;
    star.moveTo(centre + QPointF(0, -radius));
    star.lineTo(centre + QPointF(waist, -waist));
    star.lineTo(centre + QPointF(radius, 0));
    star.lineTo(centre + QPointF(waist, waist));
    star.lineTo(centre + QPointF(0, radius));
    star.lineTo(centre + QPointF(-waist, waist));
    star.lineTo(centre + QPointF(-radius, 0));
    star.lineTo(centre + QPointF(-waist, -waist));
    star.closeSubpath();
    return star;
}

QPainterPath wandAndStarsShape()
{
    QPainterPath wand;
    wand.moveTo(2, 14);
    wand.lineTo(10, 6);
    return stroked(wand, 1.7)
        .united(twinkle(QPointF(12.5, 3.5), 2.6))
        .united(twinkle(QPointF(6, 3), 1.6))
        .united(twinkle(QPointF(13, 10), 1.6));
}

// Three units stacked in a rack, each with its light on the left.
QPainterPath serverRackShape()
{
    QPainterPath units;
    QPainterPath lights;
    for (const qreal top : {1.5, 6.1, 10.7}) {
        units.addRoundedRect(QRectF(1.5, top, 13, 3.8), 1, 1);
        lights.addEllipse(QPointF(4, top + 1.9), 0.9, 0.9);
    }
    return stroked(units, 1.1).united(lights);
}

// A pie with its top right quarter pulled out a little.
QPainterPath chartPieFillShape()
{
    const qreal radius = 6.6;
    QPainterPath rest;
    rest.moveTo(7.4, 8.6);
    rest.arcTo(QRectF(7.4 - radius, 8.6 - radius, 2 * radius, 2 * radius), 90, 270);
    rest.closeSubpath();
    QPainterPath slice;
    slice.moveTo(8.8, 7.2);
    slice.arcTo(QRectF(8.8 - radius, 7.2 - radius, 2 * radius, 2 * radius), 0, 90);
    slice.closeSubpath();
    return rest.united(slice);
}

// A globe: its outline, a meridian, the equator and two parallels.
QPainterPath globeShape()
{
    QPainterPath lines;
    lines.addEllipse(QPointF(8, 8), 7, 7);
    lines.addEllipse(QPointF(8, 8), 3.2, 7);
    lines.moveTo(1, 8);
    lines.lineTo(15, 8);
    for (const qreal y : {4.2, 11.8}) {
        const qreal half = std::sqrt(49.0 - (y - 8) * (y - 8));
        lines.moveTo(8 - half, y);
        lines.lineTo(8 + half, y);
    }
    return stroked(lines, 1.1);
}

// Two arcs of one circle chasing each other, each with its arrowhead: the
// Flutter App entry's symbol (a reload arrow said "reload").
QPainterPath arcWithArrowhead(qreal startDegrees, qreal sweepDegrees)
{
    const QPointF centre(8, 8);
    constexpr qreal radius = 5.6;
    const QRectF circle(centre - QPointF(radius, radius), QSizeF(2 * radius, 2 * radius));
    QPainterPath arc;
    arc.arcMoveTo(circle, startDegrees);
    arc.arcTo(circle, startDegrees, sweepDegrees);
    // At the arc's end: outward, and onward in the direction it runs.
    const qreal end = qDegreesToRadians(startDegrees + sweepDegrees);
    const QPointF tip = arc.currentPosition();
    const QPointF outward(std::cos(end), -std::sin(end));
    const QPointF onward = sweepDegrees > 0 ? QPointF(-std::sin(end), -std::cos(end)) : QPointF(std::sin(end), std::cos(end));
    QPainterPath head;
    head.moveTo(tip + onward * 2.4);
    head.lineTo(tip + outward * 2.4 - onward * 0.4);
    head.lineTo(tip - outward * 2.4 - onward * 0.4);
    head.closeSubpath();
    return stroked(arc, 1.5).united(head);
}

QPainterPath arrowTriangleCirclepathShape()
{
    return arcWithArrowhead(25, 125).united(arcWithArrowhead(205, 125));
}

// A phone standing upright, with its speaker slot (the iOS App entry's
// symbol; the style's stand-in was a desktop monitor).
QPainterPath iphoneShape()
{
    QPainterPath body;
    body.addRoundedRect(QRectF(4, 1, 8, 14), 2, 2);
    QPainterPath speaker;
    speaker.moveTo(6.9, 2.9);
    speaker.lineTo(9.1, 2.9);
    return stroked(body, 1.2).united(stroked(speaker, 1.1));
}

// A door open on its right with an arrow leaving through it: "Log Out".
QPainterPath rectanglePortraitAndArrowRightShape()
{
    QPainterPath frame;
    frame.moveTo(8.5, 4.8);
    frame.lineTo(8.5, 1.6);
    frame.lineTo(2, 1.6);
    frame.lineTo(2, 14.4);
    frame.lineTo(8.5, 14.4);
    frame.lineTo(8.5, 11.2);
    return stroked(frame, 1.3).united(arrowLine({5.5, 8}, {14.5, 8}));
}

// A page with its corner folded and a plus beside its foot: "New File".
QPainterPath docBadgePlusShape()
{
    QPainterPath page;
    page.moveTo(7.2, 14.5);
    page.lineTo(2.5, 14.5);
    page.lineTo(2.5, 1.5);
    page.lineTo(8.5, 1.5);
    page.lineTo(12, 5);
    page.lineTo(12, 7.2);
    page.moveTo(8.5, 1.5);
    page.lineTo(8.5, 5);
    page.lineTo(12, 5);
    QPainterPath plus;
    plus.moveTo(11.6, 8.6);
    plus.lineTo(11.6, 14.6);
    plus.moveTo(8.6, 11.6);
    plus.lineTo(14.6, 11.6);
    return stroked(page, 1.2).united(stroked(plus, 1.6));
}

// A warning triangle with rounded corners and its exclamation mark, as an
// outline or filled with the mark cut out.
QPainterPath warningTriangle()
{
    QPainterPath triangle;
    triangle.moveTo(8, 1.6);
    triangle.lineTo(14.8, 13.9);
    triangle.lineTo(1.2, 13.9);
    triangle.closeSubpath();
    return triangle;
}

QPainterPath exclamationMark()
{
    QPainterPath bar;
    bar.moveTo(8, 5.6);
    bar.lineTo(8, 9.2);
    QPainterPath mark = stroked(bar, 1.7);
    mark.addEllipse(QPointF(8, 11.6), 1, 1);
    return mark;
}

QPainterPath exclamationmarkTriangleShape()
{
    QPainterPathStroker stroker;
    stroker.setWidth(1.3);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(warningTriangle()).united(exclamationMark());
}

QPainterPath exclamationmarkTriangleFillShape()
{
    QPainterPathStroker stroker;
    stroker.setWidth(1.6);
    stroker.setJoinStyle(Qt::RoundJoin);
    // Filled and widened by its own outline, so the corners come out round.
    return warningTriangle().united(stroker.createStroke(warningTriangle())).subtracted(exclamationMark());
}

const QHash<QString, SymbolShape> &drawnSymbols()
{
    static const QHash<QString, SymbolShape> shapes{
        {QStringLiteral("arrow.triangle.2.circlepath"), &arrowTriangleCirclepathShape},
        {QStringLiteral("iphone"), &iphoneShape},
        {QStringLiteral("rectangle.portrait.and.arrow.right"), &rectanglePortraitAndArrowRightShape},
        {QStringLiteral("doc.badge.plus"), &docBadgePlusShape},
        {QStringLiteral("exclamationmark.triangle"), &exclamationmarkTriangleShape},
        {QStringLiteral("exclamationmark.triangle.fill"), &exclamationmarkTriangleFillShape},
        {QStringLiteral("star.fill"), &starShape},
        {QStringLiteral("paperclip"), &paperclipShape},
        {QStringLiteral("xmark.circle.fill"), &xmarkCircleFillShape},
        {QStringLiteral("list.bullet.rectangle"), &listBulletRectangleShape},
        {QStringLiteral("person.fill"), &personFillShape},
        {QStringLiteral("cpu"), &cpuShape},
        {QStringLiteral("chevron.left"), &chevronLeftShape},
        {QStringLiteral("chevron.up"), &chevronUpShape},
        {QStringLiteral("chevron.right"), &chevronRightShape},
        {QStringLiteral("chevron.down"), &chevronDownShape},
        {QStringLiteral("doc.text.magnifyingglass"), &docTextMagnifyingGlassShape},
        {QStringLiteral("plus"), &plusShape},
        {QStringLiteral("arrow.down.right.and.arrow.up.left"), &arrowsInShape},
        {QStringLiteral("arrow.up.left.and.arrow.down.right"), &arrowsOutShape},
        {QStringLiteral("tag"), &tagShape},
        {QStringLiteral("tag.fill"), &tagFillShape},
        {QStringLiteral("square.stack.3d.up"), &squareStackShape},
        {QStringLiteral("tray"), &trayShape},
        {QStringLiteral("slider.horizontal.3"), &slidersShape},
        {QStringLiteral("dollarsign.circle.fill"), &dollarsignCircleFillShape},
        {QStringLiteral("creditcard"), &creditcardShape},
        {QStringLiteral("bolt.fill"), &boltFillShape},
        {QStringLiteral("clock"), &clockShape},
        {QStringLiteral("bell"), &bellShape},
        {QStringLiteral("checkmark.circle.fill"), &checkmarkCircleFillShape},
        {QStringLiteral("line.3.horizontal.decrease.circle"), &filterCircleShape},
        {QStringLiteral("sparkles"), &sparklesShape},
        {QStringLiteral("arrow.down.doc"), &arrowDownDocShape},
        {QStringLiteral("archivebox"), &archiveboxShape},
        {QStringLiteral("text.bubble.fill"), &textBubbleFillShape},
        {QStringLiteral("shippingbox.fill"), &shippingboxFillShape},
        {QStringLiteral("arrow.clockwise"), &arrowClockwiseShape},
        {QStringLiteral("trash"), &trashShape},
        {QStringLiteral("trash.fill"), &trashFillShape},
        {QStringLiteral("wand.and.stars"), &wandAndStarsShape},
        {QStringLiteral("server.rack"), &serverRackShape},
        {QStringLiteral("chart.pie.fill"), &chartPieFillShape},
        {QStringLiteral("globe"), &globeShape},
    };
    return shapes;
}

// Paints a drawn symbol at any size in the text colour of the application's
// palette at the time of painting, dimmed when disabled, as symbols follow
// the text they stand beside.
class DrawnSymbolEngine : public QIconEngine
{
public:
    explicit DrawnSymbolEngine(QPainterPath shape)
        : m_shape(std::move(shape))
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        const QPalette palette = QApplication::palette();
        QColor colour = palette.color(QPalette::WindowText);
        if (mode == QIcon::Disabled)
            colour = palette.color(QPalette::Disabled, QPalette::WindowText);
        else if (mode == QIcon::Selected)
            colour = palette.color(QPalette::HighlightedText);
        const qreal side = qMin(rect.width(), rect.height());
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0);
        painter->scale(side / 16.0, side / 16.0);
        painter->fillPath(m_shape, colour);
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QIconEngine *clone() const override { return new DrawnSymbolEngine(m_shape); }
    QString key() const override { return QStringLiteral("DrawnSymbolEngine"); }

private:
    QPainterPath m_shape;
};

QIcon lookUpSymbolIcon(const QString &symbolName)
{
    const auto drawn = drawnSymbols().constFind(symbolName);
    const auto found = symbolMappings().constFind(symbolName);
    if (found == symbolMappings().constEnd()) {
        const QIcon themed = QIcon::fromTheme(symbolName);
        if (themed.isNull() && drawn != drawnSymbols().constEnd())
            return QIcon(new DrawnSymbolEngine((*drawn)()));
        return themed;
    }
    const QIcon themed = QIcon::fromTheme(QString::fromLatin1(found->themeName));
    if (!themed.isNull())
        return themed;
    if (drawn != drawnSymbols().constEnd())
        return QIcon(new DrawnSymbolEngine((*drawn)()));
    return QApplication::style()->standardIcon(found->fallback);
}

} // namespace

QIcon symbolIcon(const QString &symbolName)
{
    // Looking an icon up searches the theme's folders and, for a style
    // fallback, decodes its image again; a board or list shows the same few
    // symbols hundreds of times. Icons are made on the GUI thread only.
    static QHash<QString, QIcon> cache;
    auto cached = cache.constFind(symbolName);
    if (cached == cache.constEnd())
        cached = cache.insert(symbolName, lookUpSymbolIcon(symbolName));
    return *cached;
}

} // namespace doveraz
