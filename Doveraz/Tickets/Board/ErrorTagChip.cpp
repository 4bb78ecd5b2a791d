#include "Doveraz/Tickets/Board/ErrorTagChip.h"

#include "Doveraz/Chat/Engine/ShellCompiler.h"
#include "Platform/UI/ElidedLabel.h"
#include "Platform/UI/PlainToolTip.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStringTokenizer>

#include <algorithm>

namespace doveraz {

namespace {

const QMargins errorChipPadding(8, 4, 8, 4);
constexpr int warningSymbolSize = 10;
constexpr int errorChipGap = 6;
// Characters of the headline that read at the chip's narrowest comfortable width.
constexpr int readableHeadlineCharacters = 8;
// The x's padding around its glyph: what the glyph leaves of the button's side.
constexpr int clearGlyphPadding = 3;

// The engine puts "--- <build check> ---" before each build command's output.
bool isOutputHeader(QStringView line)
{
    line = line.trimmed();
    return line.size() >= 7 && line.startsWith(u"--- ") && line.endsWith(u" ---");
}

bool mentionsError(QStringView line)
{
    return line.contains(u"error", Qt::CaseInsensitive) || line.contains(u"fatal", Qt::CaseInsensitive);
}

// The clear button: a bold x in a circle no taller than the chip's line of
// text. Its own focus ring shows where Tab put the keyboard.
class ClearButton : public QAbstractButton
{
public:
    ClearButton(int side, const QColor &colour, QWidget *parent)
        : QAbstractButton(parent)
        , m_colour(colour)
    {
        setObjectName(QStringLiteral("clearErrorButton"));
        setAccessibleName(QStringLiteral("Clear error"));
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::ArrowCursor);
        setFixedSize(side, side);
    }

protected:
    // The hit area is the circle.
    bool hitButton(const QPoint &position) const override
    {
        const QPointF offset = QPointF(position) - QRectF(rect()).center();
        return offset.x() * offset.x() + offset.y() * offset.y() <= width() * width() / 4.0;
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (isDown()) {
            QColor pressed = m_colour;
            pressed.setAlphaF(0.2);
            painter.setPen(Qt::NoPen);
            painter.setBrush(pressed);
            painter.drawEllipse(area);
        }
        if (hasFocus()) {
            painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(area.adjusted(0.5, 0.5, -0.5, -0.5));
        }
        const qreal inset = clearGlyphPadding + 0.5;
        const QRectF glyph = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        painter.setPen(QPen(m_colour, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(glyph.topLeft(), glyph.bottomRight());
        painter.drawLine(glyph.topRight(), glyph.bottomLeft());
    }

private:
    QColor m_colour;
};

} // namespace

QString ErrorTagChip::headline(const QString &message)
{
    QList<QStringView> lines;
    for (QStringView line : QStringTokenizer(message, u'\n')) {
        line = line.trimmed();
        if (!line.isEmpty() && !isOutputHeader(line))
            lines.append(line);
    }
    const auto oneLine = [](QStringView line) { return line.toString().simplified(); };
    for (QStringView line : lines) {
        if (ShellCompiler::isErrorLine(line))
            return oneLine(line);
    }
    for (QStringView line : lines) {
        if (mentionsError(line))
            return oneLine(line);
    }
    return lines.isEmpty() ? message.simplified() : oneLine(lines.first());
}

ErrorTagChip::ErrorTagChip(const QString &message, std::function<void()> onTap, std::function<void()> clearAction,
                           QWidget *parent)
    : QWidget(parent)
    , m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("errorTagChip"));
    setAttribute(Qt::WA_StyledBackground);
    // A lighter red on a dark window keeps the text readable.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    const QColor red(dark ? QStringLiteral("#ff6961") : QStringLiteral("#d70015"));
    setStyleSheet(QStringLiteral("#errorTagChip { background: rgba(255, 59, 48, 31); border-radius: 9px; } QLabel { color: %1; }")
                      .arg(red.name()));
    setToolTip(plainToolTip(message));
    setAccessibleName(QStringLiteral("Error: ") + message);
    setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(errorChipPadding);
    row->setSpacing(errorChipGap);
    auto *icon = new QLabel(this);
    icon->setPixmap(symbolIcon(QStringLiteral("exclamationmark.triangle.fill")).pixmap(warningSymbolSize, warningSymbolSize));
    row->addWidget(icon);
    // One line however many the message has (compiler output has many): the
    // line that says what failed; the tooltip and the details keep the rest.
    auto *text = new ElidedLabel(headline(message), Qt::ElideRight, this);
    text->setObjectName(QStringLiteral("errorTagText"));
    text->setFont(textStyleFont(TextStyle::caption2, font(), QFont::DemiBold));
    m_text = text;
    row->addWidget(text, 1);
    auto *clear = new ClearButton(text->sizeHint().height(), red, this);
    connect(clear, &QAbstractButton::clicked, this, [clearAction] {
        if (clearAction)
            clearAction();
    });
    row->addWidget(clear);
}

QSize ErrorTagChip::sizeHint() const
{
    // The text's own line sets the height: the icon and the x fit within it.
    const QSize text = m_text->sizeHint();
    const int chrome = errorChipPadding.left() + warningSymbolSize + errorChipGap + errorChipGap + text.height() + errorChipPadding.right();
    return {chrome + text.width(), text.height() + errorChipPadding.top() + errorChipPadding.bottom()};
}

QSize ErrorTagChip::minimumSizeHint() const
{
    const QSize natural = sizeHint();
    return {natural.width() - m_text->sizeHint().width() + m_text->fontMetrics().horizontalAdvance(QStringLiteral("…")),
            natural.height()};
}

int ErrorTagChip::readableWidth() const
{
    const int text = m_text->sizeHint().width();
    const int readable = std::min(text, m_text->fontMetrics().averageCharWidth() * readableHeadlineCharacters);
    return sizeHint().width() - text + readable;
}

void ErrorTagChip::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
        m_onTap();
}

} // namespace doveraz
