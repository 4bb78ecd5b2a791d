/*
 * Builds one row of a chat transcript: the text in a rounded bubble, the time it was sent beneath,
 * and a round role icon beside them. The constructor lays the row out once from its own const copy
 * of the message, so new contents need a new widget. The role picks the text widget, a plain label
 * for the user or the markdown view for assistant and system, and it also picks the side of the
 * row and the colours. The two private widgets keep only the role and read their palette colours
 * while painting. The constructor sets no width limit itself; the row's width arrives through
 * setAvailableWidth().
 */
#include "Doveraz/Chat/Views/MessageBubble.h"

#include "Doveraz/App/WorkCounts.h"
#include "Doveraz/Chat/Views/FancyTextRenderingView.h"
#include "Doveraz/Model/LLMConversationMessage.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/TintedIcon.h"
#include "Platform/UI/WithAlpha.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace doveraz {

namespace {


// The layout and setAvailableWidth() share iconSize and bubblePadding, so a change to either
// reaches both.
constexpr int iconSize = 24;
constexpr int bubblePadding = 10;
constexpr qreal bubbleRadius = 12;

// The role icon: a symbol on a filled circle.
class RoleIcon : public QWidget
{
public:
    RoleIcon(MessageBubble::Role role, QWidget *parent)
        : QWidget(parent)
        , m_role(role)
    {
        setObjectName(role == MessageBubble::Role::user ? QStringLiteral("userIcon") : QStringLiteral("cpuIcon"));
        setFixedSize(iconSize, iconSize);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool user = m_role == MessageBubble::Role::user;
        painter.setPen(Qt::NoPen);
        painter.setBrush(user ? palette().color(QPalette::Highlight) : palette().color(QPalette::Button));
        painter.drawEllipse(rect());
        const QIcon icon = symbolIcon(user ? QStringLiteral("person.fill") : QStringLiteral("cpu"));
        // Centres a 14-unit glyph in the circle: 5 + 14 + 5 = 24, which is iconSize. These numbers
        // have to follow if iconSize changes.
        const QRect glyph(5, 5, 14, 14);
        // White on the accent, secondary on the control colour.
        const QColor tint = user ? QColor(Qt::white) : palette().color(QPalette::PlaceholderText);
        // Requested at the widget's pixel ratio to stay sharp: at a ratio of 2, 14 logical units
        // are 28 device pixels. If no pixmap results, the circle is left bare.
        const QPixmap pixmap = tintedPixmap(icon.pixmap(glyph.size(), devicePixelRatioF()), tint);
        if (!pixmap.isNull())
            painter.drawPixmap(glyph, pixmap);
    }

private:
    MessageBubble::Role m_role;
};

// The rounded background of the text.
class BubbleBackground : public QWidget
{
public:
    BubbleBackground(MessageBubble::Role role, QWidget *parent)
        : QWidget(parent)
        , m_role(role)
    {
        setObjectName(QStringLiteral("bubbleBackground"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), bubbleRadius, bubbleRadius);
        QColor fill;
        // There is no default case, so a role added to the enum needs its own fill here.
        switch (m_role) {
        case MessageBubble::Role::user:
            fill = withAlpha(palette().color(QPalette::Highlight), 0.9);
            break;
        case MessageBubble::Role::assistant:
            fill = palette().color(QPalette::Button);
            break;
        case MessageBubble::Role::system:
            fill = withAlpha(Qt::gray, 0.1);
            break;
        }
        painter.fillPath(path, fill);
    }

private:
    MessageBubble::Role m_role;
};

} // namespace

MessageBubble::Contents MessageBubble::Contents::of(const LLMConversationMessage &message)
{
    // The values fill Contents by position and must follow its declaration order. The message and
    // the role are both strings, so swapping them would still compile.
    return {message.id(), message.message(), message.role(), message.dateSent()};
}

MessageBubble::MessageBubble(Contents contents, QWidget *parent)
    : QWidget(parent)
    , m_contents(std::move(contents))
{
    workCounts::add(CountedWork::messageBubbles);
    setObjectName(QStringLiteral("messageBubble"));
    const Role shownRole = role();
    const bool user = shownRole == Role::user;

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // setAvailableWidth() subtracts this gap as a literal 8, so the two must change together.
    row->setSpacing(8);
    auto *column = new QVBoxLayout;
    column->setSpacing(4);

    m_bubble = new BubbleBackground(shownRole, this);
    auto *bubbleLayout = new QVBoxLayout(m_bubble);
    bubbleLayout->setContentsMargins(bubblePadding, bubblePadding, bubblePadding, bubblePadding);
    if (user) {
        m_plainText = new QLabel(m_contents.message, m_bubble);
        m_plainText->setObjectName(QStringLiteral("userText"));
        m_plainText->setTextFormat(Qt::PlainText);
        m_plainText->setWordWrap(true);
        m_plainText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Changes a copy of the label's palette, so only this label turns white and the other
        // colours stay inherited.
        QPalette white = m_plainText->palette();
        white.setColor(QPalette::WindowText, Qt::white);
        m_plainText->setPalette(white);
        bubbleLayout->addWidget(m_plainText);
    } else {
        // No create-ticket action in the history.
        m_textView = new FancyTextRenderingView(m_contents.message, true, {}, m_bubble);
        bubbleLayout->addWidget(m_textView);
    }
    // The alignment lets a short bubble keep its own width instead of stretching across the
    // column.
    column->addWidget(m_bubble, 0, user ? Qt::AlignRight : Qt::AlignLeft);

    auto *time = new QLabel(timeText(m_contents.dateSent), this);
    time->setObjectName(QStringLiteral("timeLabel"));
    time->setTextFormat(Qt::PlainText);
    time->setFont(textStyleFont(TextStyle::caption2, time->font()));
    time->setForegroundRole(QPalette::PlaceholderText);
    time->setContentsMargins(4, 0, 4, 0);
    column->addWidget(time, 0, user ? Qt::AlignRight : Qt::AlignLeft);

    auto *icon = new RoleIcon(shownRole, this);
    // The two branches mirror each other: the stretch takes the spare width on the far side, and
    // the icon ends up at the outer edge, level with the bottom of the time label.
    if (user) {
        row->addStretch(1);
        row->addLayout(column);
        row->addWidget(icon, 0, Qt::AlignBottom);
    } else {
        row->addWidget(icon, 0, Qt::AlignBottom);
        row->addLayout(column);
        row->addStretch(1);
    }
}

MessageBubble::Role MessageBubble::roleOf(const QString &role)
{
    if (role == QLatin1String("assistant"))
        return Role::assistant;
    if (role == QLatin1String("system"))
        return Role::system;
    return Role::user;
}

QString MessageBubble::timeText(const QDateTime &dateSent)
{
    // The locale's short time without seconds (some locales' short form keeps them).
    static const QRegularExpression seconds(QStringLiteral("[:.,]?\\s*ss?(?![a-zA-Z])"));
    const QLocale locale;
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // Removes one or two "s" together with the separator before them: "HH:mm:ss" becomes "HH:mm"
    // and "h:mm:ss AP" becomes "h:mm AP".
    format.remove(seconds);
    return locale.toString(dateSent.toLocalTime().time(), format.trimmed());
}

// A width of 400 leaves 400 - 24 - 8 - 20 = 348 for the text. Below 92 the floor of 40 takes over,
// so the row may then need more than the given width.
void MessageBubble::setAvailableWidth(int width)
{
    // Room for the icon, the gap and the bubble's padding.
    const int textWidth = qMax(40, width - iconSize - 8 - 2 * bubblePadding);
    if (m_textView)
        m_textView->setAvailableWidth(textWidth);
    if (m_plainText)
        m_plainText->setMaximumWidth(textWidth);
}

} // namespace doveraz
