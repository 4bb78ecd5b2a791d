#include "Doveraz/Git/DiffLineRow.h"

#include "Platform/UI/WithAlpha.h"

#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>

namespace doveraz {

QColor DiffLineRow::additionColor()
{
    return QColor(0x28, 0xA7, 0x45);
}

QColor DiffLineRow::deletionColor()
{
    return QColor(0xD7, 0x3A, 0x49);
}

QColor DiffLineRow::secondaryColor(const QPalette &palette)
{
    return withAlpha(palette.color(QPalette::WindowText), 0.55);
}

DiffLineRow::Appearance DiffLineRow::appearance(DiffRow::Kind kind, const QPalette &palette)
{
    const QColor secondary = secondaryColor(palette);
    const QColor primary = palette.color(QPalette::Text);
    const QColor accent = palette.color(QPalette::Highlight);
    const QColor green = additionColor();
    const QColor red = deletionColor();
    switch (kind) {
    case DiffRow::Kind::header:
        return {QStringLiteral("\u2261"), secondary, secondary, withAlpha(accent, 0.06)};
    case DiffRow::Kind::hunkHeader:
        return {QStringLiteral("@"), secondary, secondary, withAlpha(accent, 0.04)};
    case DiffRow::Kind::context:
        return {QStringLiteral(" "), secondary, primary, Qt::transparent};
    case DiffRow::Kind::addition:
        return {QStringLiteral("+"), green, primary, withAlpha(green, 0.12)};
    case DiffRow::Kind::deletion:
        return {QStringLiteral("\u2212"), red, primary, withAlpha(red, 0.12)};
    }
    return {};
}

QString DiffLineRow::numberText(const DiffRow &row)
{
    return row.lineNumber ? QString::number(*row.lineNumber) : QString();
}

QTextBlockFormat DiffLineRow::blockFormat(DiffRow::Kind kind, const QPalette &palette)
{
    const QColor background = appearance(kind, palette).background;
    QTextBlockFormat block;
    block.setBackground(background.alpha() == 0 ? QBrush(Qt::NoBrush) : QBrush(background));
    block.setTopMargin(2);
    block.setBottomMargin(2);
    return block;
}

void DiffLineRow::append(QTextCursor &cursor, const DiffRow &row, const QPalette &palette, bool firstBlock)
{
    const Appearance look = appearance(row.kind, palette);
    const QTextBlockFormat block = blockFormat(row.kind, palette);
    if (firstBlock)
        cursor.setBlockFormat(block);
    else
        cursor.insertBlock(block);

    QTextCharFormat marker;
    marker.setForeground(withAlpha(look.markerColor, look.markerColor.alphaF() * 0.5));
    cursor.insertText(look.marker + QLatin1Char(' '), marker);
    QTextCharFormat text;
    text.setForeground(look.textColor);
    // A separator inside the line would start a block of its own and put the
    // numbers of all later rows off by one.
    QString line = row.text;
    line.replace(QChar::ParagraphSeparator, QChar::ReplacementCharacter);
    line.replace(QChar::LineSeparator, QChar::ReplacementCharacter);
    cursor.insertText(line, text);
}

} // namespace doveraz
