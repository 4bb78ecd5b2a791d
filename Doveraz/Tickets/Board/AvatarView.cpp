#include "Doveraz/Tickets/Board/AvatarView.h"

#include "Platform/UI/TextStyle.h"

#include <QPainter>
#include <QTextBoundaryFinder>

namespace doveraz {

namespace {

// The first user-perceived character (an accented letter or an emoji is one).
QString firstCharacter(const QString &word)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    const qsizetype end = finder.toNextBoundary();
    return word.left(end > 0 ? end : 1);
}

} // namespace

AvatarView::AvatarView(const QString &name, QWidget *parent)
    : QWidget(parent)
    , m_initials(initials(name))
{
    setFixedSize(side, side);
    setObjectName(QStringLiteral("avatar"));
    setAccessibleName(QString());
}

QString AvatarView::initials(const QString &name)
{
    const QStringList words = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return QStringLiteral("?");
    QString result = firstCharacter(words[0]);
    if (words.size() >= 2)
        result += firstCharacter(words[1]);
    return result.toUpper();
}

void AvatarView::paint(QPainter &painter, const QRect &rect, const QString &initials, const QWidget &on)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(on.palette().color(QPalette::Highlight));
    painter.setPen(QPen(QColor(255, 255, 255, 153), 0.5));
    painter.drawEllipse(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5));
    painter.setFont(textStyleFont(TextStyle::caption, on.font(), QFont::Bold));
    painter.setPen(Qt::white);
    painter.drawText(rect, Qt::AlignCenter, initials);
    painter.restore();
}

void AvatarView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, rect(), m_initials, *this);
}

} // namespace doveraz
