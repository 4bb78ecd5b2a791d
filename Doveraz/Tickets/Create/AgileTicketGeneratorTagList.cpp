#include "Doveraz/Tickets/Create/AgileTicketGeneratorTagList.h"

#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Tickets/Create/AgileTicketGeneratorSelection.h"
#include "Platform/UI/TextStyle.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>

#include <algorithm>

namespace doveraz {

namespace {

// Room between two rows, as the rows' layout left between their widgets.
constexpr int rowSpacing = 6;

// A check box shows "&" as a mnemonic mark; names are shown as they are.
QString checkBoxText(const QString &name)
{
    return QString(name).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

// The selection's listed tags as rows: name, check and count.
class AgileTicketGeneratorTagModel : public QAbstractListModel
{
public:
    AgileTicketGeneratorTagModel(const AgileTicketGeneratorSelection &selection,
                                 AgileTicketGeneratorTagList::IsChecked isChecked,
                                 AgileTicketGeneratorTagList::SetChecked setChecked, QObject *parent)
        : QAbstractListModel(parent)
        , m_selection(selection)
        , m_isChecked(std::move(isChecked))
        , m_setChecked(std::move(setChecked))
    {
    }

    void setShown(bool shown)
    {
        beginResetModel();
        m_shown = shown;
        endResetModel();
    }

    void checksChanged()
    {
        if (rowCount() > 0)
            emit dataChanged(index(0), index(rowCount() - 1), {Qt::CheckStateRole});
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() || !m_shown ? 0 : int(m_selection.sortedTags().size());
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::NoItemFlags;
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        const FileTag *tag = m_selection.sortedTags()[index.row()];
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return tag->name();
        case Qt::CheckStateRole:
            return m_isChecked(tag->persistentModelID()) ? Qt::Checked : Qt::Unchecked;
        case Qt::AccessibleDescriptionRole:
        case AgileTicketGeneratorTagList::fileCountTextRole:
            return QString::number(m_selection.fileCount(tag)) + QStringLiteral(" files");
        case AgileTicketGeneratorTagList::tagIDRole:
            return QVariant::fromValue(tag->persistentModelID());
        default:
            return {};
        }
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= rowCount())
            return false;
        // The base delegate hands the state on as an int.
        const bool checked = value.toInt() == Qt::Checked;
        m_setChecked(m_selection.sortedTags()[index.row()]->persistentModelID(), checked);
        emit dataChanged(index, index, {Qt::CheckStateRole});
        return true;
    }

private:
    const AgileTicketGeneratorSelection &m_selection;
    AgileTicketGeneratorTagList::IsChecked m_isChecked;
    AgileTicketGeneratorTagList::SetChecked m_setChecked;
    bool m_shown = false;
};

namespace {

// Paints a row as the check box and the secondary count label it stands for
// would paint themselves, in the same places: the box at the row's start,
// as wide as its text, the count at the row's end.
class TagRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static QFont countFont(const QFont &base) { return textStyleFont(TextStyle::body, base); }

    // The check box of a row, as it would size itself.
    QStyleOptionButton checkBox(const QStyleOptionViewItem &option, const QString &name) const
    {
        QStyleOptionButton box;
        box.direction = option.direction;
        box.palette = option.palette;
        box.fontMetrics = option.fontMetrics;
        box.text = checkBoxText(name);
        box.state = option.state & (QStyle::State_Enabled | QStyle::State_Active | QStyle::State_MouseOver
                                    | QStyle::State_HasFocus);
        const QStyle *style = option.widget ? option.widget->style() : QApplication::style();
        const QSize text = m_names.measure(option.font, box.text, [&](const QString &shown) {
            return style->itemTextRect(option.fontMetrics, QRect(), Qt::TextShowMnemonic, false, shown).size();
        });
        box.rect = QRect(QPoint(), style->sizeFromContents(QStyle::CT_CheckBox, &box, text, option.widget));
        return box;
    }

    int rowHeight(const QStyleOptionViewItem &option) const
    {
        const int box = checkBox(option, QStringLiteral("X")).rect.height();
        return std::max(box, QFontMetrics(countFont(option.font)).height());
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {1, rowHeight(option) + rowSpacing};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QStyle *style = option.widget->style();
        const QRect row(option.rect.topLeft(), QSize(option.rect.width(), option.rect.height() - rowSpacing));

        const QString count = index.data(AgileTicketGeneratorTagList::fileCountTextRole).toString();
        const QFont font = countFont(option.font);
        // As wide as a label would make itself, its text from its left edge.
        const int countWidth = m_counts.measure(font, count, [&](const QString &shown) {
            return QFontMetrics(font).boundingRect(0, 0, 2000, 2000, Qt::AlignLeft, shown).size();
        }).width();
        const int spacing = std::max(0, style->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, option.widget));

        QStyleOptionButton box = checkBox(option, index.data(Qt::DisplayRole).toString());
        box.state |= index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked ? QStyle::State_On
                                                                                            : QStyle::State_Off;
        const int room = std::max(0, row.width() - countWidth - spacing);
        if (box.rect.width() > room) {
            const int indicator = box.rect.width() - option.fontMetrics.horizontalAdvance(box.text);
            box.text = checkBoxText(option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                                   Qt::ElideRight, std::max(0, room - indicator)));
            box.rect.setWidth(room);
        }
        // A fixed-height box sits at the top of its row; a label fills the
        // row's height and centres its text.
        box.rect.moveTopLeft(row.topLeft());
        style->drawControl(QStyle::CE_CheckBox, &box, painter, option.widget);

        painter->save();
        painter->setFont(font);
        const QRect countRect(row.right() - countWidth + 1, row.top(), countWidth, row.height());
        style->drawItemText(painter, countRect, Qt::AlignLeft | Qt::AlignVCenter, option.palette,
                            option.state & QStyle::State_Enabled, count, QPalette::PlaceholderText);
        painter->restore();
    }

    // A click anywhere on a row turns its check, as a click on a check box
    // does (the view hands on a release only over the row the press was on).
    // Keys are the base's: Space or Select on the current row turns it.
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override
    {
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto *release = static_cast<QMouseEvent *>(event);
            if (release->button() != Qt::LeftButton || !option.rect.contains(release->position().toPoint()))
                return false;
            const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
            return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        }
        return event->type() == QEvent::KeyPress && QStyledItemDelegate::editorEvent(event, model, option, index);
    }

private:

    // Texts measured in a font, kept by text: a screen of rows shows the
    // same names and counts on every paint, and measuring lays them out.
    struct Measures
    {
        QFont font;
        QHash<QString, QSize> sizes;

        template<typename Measure>
        QSize measure(const QFont &in, const QString &text, Measure &&measureText)
        {
            if (in != font || in.resolveMask() != font.resolveMask()) {
                font = in;
                sizes.clear();
            }
            auto found = sizes.constFind(text);
            if (found == sizes.constEnd())
                found = sizes.insert(text, measureText(text));
            return *found;
        }
    };
    mutable Measures m_names;
    mutable Measures m_counts;
};

} // namespace

AgileTicketGeneratorTagList::AgileTicketGeneratorTagList(const AgileTicketGeneratorSelection &selection,
                                                         IsChecked isChecked, SetChecked setChecked, QWidget *parent)
    : QListView(parent)
    , m_model(new AgileTicketGeneratorTagModel(selection, std::move(isChecked), std::move(setChecked), this))
{
    setObjectName(QStringLiteral("tagList"));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setUniformItemSizes(true);
    setResizeMode(QListView::Adjust);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The column behind it shows through, as it did between row widgets.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setItemDelegate(new TagRowDelegate(this));
    setModel(m_model);
    // The keyboard's row is kept in view of the column that scrolls.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &current) {
        QScrollArea *area = enclosingScrollArea();
        if (!area || !current.isValid())
            return;
        const QPoint centre = viewport()->mapTo(area->widget(), visualRect(current).center());
        area->ensureVisible(centre.x(), centre.y(), 0, visualRect(current).height());
    });
    updateHeight();
}

AgileTicketGeneratorTagList::~AgileTicketGeneratorTagList() = default;

// The rows are laid out now, not from a timer after the next paint: that
// would paint every list in view a second time.
void AgileTicketGeneratorTagList::setRowsShown(bool shown)
{
    m_model->setShown(shown);
    updateHeight();
    doItemsLayout();
}

void AgileTicketGeneratorTagList::checksChanged()
{
    m_model->checksChanged();
}

int AgileTicketGeneratorTagList::rowCount() const
{
    return m_model->rowCount();
}

QScrollArea *AgileTicketGeneratorTagList::enclosingScrollArea() const
{
    for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(up); area && area->widget())
            return area;
    }
    return nullptr;
}

// The list shows all its rows, so it would page by all of them: a page is
// what the scrolling column shows.
QModelIndex AgileTicketGeneratorTagList::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const QScrollArea *area = enclosingScrollArea();
    const QModelIndex current = currentIndex();
    if ((action != MovePageUp && action != MovePageDown) || !area || !current.isValid())
        return QListView::moveCursor(action, modifiers);
    const int pitch = std::max(1, visualRect(current).height());
    const int rows = std::max(1, area->viewport()->height() / pitch);
    const int row = current.row() + (action == MovePageDown ? rows : -rows);
    return m_model->index(std::clamp(row, 0, m_model->rowCount() - 1));
}

// A check changes no row's size: the rows are not laid out again, as the
// list view would after any change of its rows' data.
void AgileTicketGeneratorTagList::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                              const QList<int> &roles)
{
    if (roles == QList<int>{Qt::CheckStateRole})
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    else
        QListView::dataChanged(topLeft, bottomRight, roles);
}

bool AgileTicketGeneratorTagList::event(QEvent *event)
{
    const bool result = QListView::event(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        updateHeight();
    return result;
}

// As tall as its rows, without the room after the last one.
void AgileTicketGeneratorTagList::updateHeight()
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int rows = m_model->rowCount();
    const int pitch = itemDelegate()->sizeHint(option, QModelIndex()).height();
    setFixedHeight(rows > 0 ? rows * pitch - rowSpacing : 0);
}

} // namespace doveraz
