/*
 * Builds a transcript row around a single bubble, either a text Bubble or the private diff card,
 * and pushes it to one side with a gap and a stretch. The row is handed a width from outside,
 * passes a reduced one to a text bubble, and reports the height its layout needs at the full width
 * as both preferred and minimum height. A left press followed by a release inside the row runs the
 * stored tap action.
 */
#include "Doveraz/Chat/Views/MessageRow.h"

#include "Doveraz/App/WorkCounts.h"
#include "Doveraz/Chat/Views/Bubble.h"
#include "Doveraz/Git/DiffLineRow.h"
#include "Platform/Foundation/Text.h"
#include "Platform/UI/ElidedLabel.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"
#include "Platform/UI/WithAlpha.h"

#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <atomic>

namespace doveraz {

namespace {

constexpr int oppositeEdgeMinimum = 60;
// Both the margins of the row's layout and the subtraction in setAvailableWidth use this value; if
// they differed, a text bubble would be given the wrong width.
constexpr int sidePadding = 4;
constexpr int symbolSize = 16;

// Plain text is forced because a QLabel otherwise detects rich text and would render markup found
// in the string.
QLabel *plainLabel(const QString &objectName, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void setTextColor(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}


// A changed file with its added and deleted line counts, in a rounded card.
// It has no gesture of its own: clicks reach the row.
class GitDiffBubble : public QWidget
{
public:
    GitDiffBubble(const Message::Content::GitDiffSummary &diff, bool isCurrentUser, QWidget *parent)
        : QWidget(parent)
        , m_isCurrentUser(isCurrentUser)
    {
        setObjectName(QStringLiteral("gitDiffBubble"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *symbol = new QLabel(this);
        symbol->setPixmap(symbolIcon(QStringLiteral("doc.text")).pixmap(symbolSize, symbolSize));
        auto *name = new ElidedLabel(MessageRow::diffDisplayName(diff.file), Qt::ElideMiddle, this);
        name->setObjectName(QStringLiteral("gitDiffFileName"));
        name->setTextFormat(Qt::PlainText);
        name->setFont(textStyleFont(TextStyle::headline, name->font(), QFont::DemiBold));
        name->setToolTip(diff.file);

        auto *titleRow = new QHBoxLayout;
        titleRow->setSpacing(8);
        titleRow->addWidget(symbol);
        titleRow->addWidget(name, 1);

        auto *additions = plainLabel(QStringLiteral("gitDiffAdditions"), QStringLiteral("+%1").arg(diff.additions), this);
        auto *deletions = plainLabel(QStringLiteral("gitDiffDeletions"), QStringLiteral("-%1").arg(diff.deletions), this);
        setTextColor(additions, DiffLineRow::additionColor());
        setTextColor(deletions, DiffLineRow::deletionColor());
        // The family comes from the system's fixed-width font, the size from the subheadline
        // style, so the counts keep the scale of that style.
        QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        digits.setPointSizeF(textStyleFont(TextStyle::subheadline, font()).pointSizeF());
        additions->setFont(digits);
        deletions->setFont(digits);
        auto *countRow = new QHBoxLayout;
        countRow->setSpacing(12);
        countRow->setContentsMargins(0, 2, 0, 0);
        countRow->addWidget(additions);
        countRow->addWidget(deletions);
        countRow->addStretch(1);

        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->setSpacing(6);
        layout->addLayout(titleRow);
        layout->addLayout(countRow);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = palette().color(QPalette::Highlight);
        const QColor secondary = withAlpha(palette().color(QPalette::WindowText), 0.5);
        const QColor tint = m_isCurrentUser ? accent : secondary;
        QPainterPath card;
        // The inset of 0.25 is half the 0.5 pen width: a stroke is centred on its path, so its
        // outer edge falls on the widget's edge instead of being cut off.
        card.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 16, 16);
        painter.fillPath(card, withAlpha(tint, m_isCurrentUser ? 0.15 : 0.12));
        painter.setPen(QPen(withAlpha(tint, m_isCurrentUser ? 0.35 : 0.25), 0.5));
        painter.drawPath(card);
    }

private:
    const bool m_isCurrentUser;
};

} // namespace

MessageRow::MessageRow(const Message &message, TapAction onTap, QWidget *parent)
    : QWidget(parent)
    , m_message(message)
    , m_onTap(std::move(onTap))
{
    workCounts::add(CountedWork::messageRows);
    setObjectName(QStringLiteral("messageRow"));
    // The member is tested because the parameter was moved from in the initializer list.
    if (m_onTap)
        setCursor(Qt::PointingHandCursor);

    QWidget *bubble = nullptr;
    // Content without a diff must hold text, since textValue() is dereferenced. For a diff
    // m_textBubble stays null, so setAvailableWidth passes no width on.
    if (const Message::Content::GitDiffSummary *diff = message.content.gitDiffValue())
        bubble = new GitDiffBubble(*diff, message.isCurrentUser, this);
    else
        bubble = m_textBubble = new Bubble(*message.content.textValue(), message.isCurrentUser, this);

    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(sidePadding, 0, sidePadding, 0);
    if (message.isCurrentUser) {
        layout->addSpacing(oppositeEdgeMinimum);
        layout->addStretch(1);
        layout->addWidget(bubble, 0, Qt::AlignBottom);
    } else {
        layout->addWidget(bubble, 0, Qt::AlignBottom);
        layout->addStretch(1);
        layout->addSpacing(oppositeEdgeMinimum);
    }
}

QString MessageRow::diffDisplayName(const QString &file)
{
    const QUrl url(file);
    if (url.isValid() && !url.scheme().isEmpty()) {
        QString name = url.fileName();
        if (name.isEmpty())
            name = lastPathComponent(url.path());
        return name.isEmpty() ? file : name;
    }
    QString path = file;
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    const QString name = lastPathComponent(path);
    return name.isEmpty() ? file : name;
}

// For a width of 400 a text bubble may take 400 - 8 - 60 = 332. updateGeometry tells the parent
// layout to ask again, as sizeHint depends on the stored width.
void MessageRow::setAvailableWidth(int width)
{
    if (width == m_availableWidth)
        return;
    m_availableWidth = width;
    if (m_textBubble)
        m_textBubble->setAvailableWidth(width - 2 * sidePadding - oppositeEdgeMinimum);
    updateGeometry();
}

// QWidget::heightForWidth still asks the row's layout although hasHeightForWidth returns false. It
// gives -1 when the layout's height does not depend on width, and the natural height is used then,
// as it is before any width is set.
QSize MessageRow::sizeHint() const
{
    const QSize natural = QWidget::sizeHint();
    if (m_availableWidth < 0)
        return natural;
    const int height = heightForWidth(m_availableWidth);
    return {natural.width(), height >= 0 ? height : natural.height()};
}

// Using the hint's height as the minimum keeps a layout from squeezing the row below its content.
QSize MessageRow::minimumSizeHint() const
{
    return {QWidget::minimumSizeHint().width(), sizeHint().height()};
}

void MessageRow::mousePressEvent(QMouseEvent *event)
{
    m_pressed = m_onTap && event->button() == Qt::LeftButton;
    QWidget::mousePressEvent(event);
}

void MessageRow::mouseReleaseEvent(QMouseEvent *event)
{
    // A press that is dragged off the row and released outside does not count as a tap.
    const bool tapped = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    // Cleared before the action runs, so that no member is touched after it returns.
    m_pressed = false;
    if (tapped) {
        const TapAction tap = m_onTap; // the action may rebuild the transcript
        tap();
    }
    else
        QWidget::mouseReleaseEvent(event);
}

} // namespace doveraz
