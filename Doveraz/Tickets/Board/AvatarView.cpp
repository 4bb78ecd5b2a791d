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
    setFixedSize(22, 22);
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

void AvatarView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(palette().color(QPalette::Highlight));
    painter.setPen(QPen(QColor(255, 255, 255, 153), 0.5));
    painter.drawEllipse(QRectF(0.5, 0.5, 21, 21));
    QFont initialsFont = textStyleFont(TextStyle::caption, font(), QFont::Bold);
    painter.setFont(initialsFont);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, m_initials);
}

} // namespace doveraz
