/*
 * Lays out a dimmed symbol, a title and a subtitle in the middle of the widget. The constructor
 * builds the two text labels empty, and showFile fills both, at first for no file and later for
 * whatever the owner passes. The label colours are worked out from the palette once, at
 * construction.
 */
#include "Doveraz/Editor/EmptyEditorPlaceholder.h"

#include "Platform/UI/SymbolIcon.h"

#include <QLabel>
#include <QVBoxLayout>

namespace doveraz {

namespace {

constexpr int symbolSize = 44;

QColor tertiaryLabelColor(const QPalette &palette)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.26f);
    return color;
}

QColor secondaryLabelColor(const QPalette &palette)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.5f);
    return color;
}

QLabel *makeLabel(QWidget *parent, const QString &objectName, const QString &text, const QColor &color,
                  double pointSizeFactor, int weight)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    // With QLabel's default format a file name that looks like markup would be rendered as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    QFont font = label->font();
    // Relative to the label's own font: at 10 points the title's factor of 1.5 gives 15.
    font.setPointSizeF(font.pointSizeF() * pointSizeFactor);
    font.setWeight(QFont::Weight(weight));
    label->setFont(font);
    return label;
}

} // namespace

EmptyEditorPlaceholder::EmptyEditorPlaceholder(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("emptyEditorPlaceholder"));
    setAttribute(Qt::WA_TransparentForMouseEvents);

    auto *symbol = new QLabel(this);
    symbol->setObjectName(QStringLiteral("emptyEditorSymbol"));
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(symbolIcon(QStringLiteral("doc.text")).pixmap(symbolSize, symbolSize, QIcon::Disabled));
    symbol->setAccessibleName(QString()); // decoration only

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(10);
    // This stretch and the equal one after the subtitle share the spare height, which centres the
    // three labels.
    layout->addStretch(1);
    layout->addWidget(symbol);
    m_title = makeLabel(this, QStringLiteral("emptyEditorTitle"), QString(), secondaryLabelColor(palette()), 1.5,
                        QFont::DemiBold);
    m_title->setWordWrap(true);
    layout->addWidget(m_title);
    m_subtitle = makeLabel(this, QStringLiteral("emptyEditorSubtitle"), QString(), tertiaryLabelColor(palette()), 1.1,
                           QFont::Normal);
    m_subtitle->setWordWrap(true);
    layout->addWidget(m_subtitle);
    layout->addStretch(1);
    showFile(std::nullopt);
}

// Title and subtitle are set together on every call, so no reason is left over from the file
// before.
void EmptyEditorPlaceholder::showFile(const std::optional<UnshownFile> &file)
{
    m_title->setText(file ? file->url.fileName() : tr("No file selected"));
    m_subtitle->setText(file ? file->reason : tr("Choose a file to begin editing"));
}

} // namespace doveraz
