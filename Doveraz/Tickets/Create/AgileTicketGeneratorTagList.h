#pragma once

#include "Platform/Persistence/PersistentIdentifier.h"

#include <QListView>

#include <functional>

class QScrollArea;

namespace doveraz {

class AgileTicketGeneratorSelection;
class AgileTicketGeneratorTagModel;

// One of the generator sheet's lists of tags: a row per listed tag, in name
// order, each a check box with the tag's name and, at the row's end, how many
// of the project's files the tag carries. The rows are painted by a delegate
// as a check box and a secondary label would draw themselves, not made as
// widgets, so a list of thousands of tags costs what the rows in view cost.
//
// The list is as tall as all its rows and never scrolls by itself: it sits in
// a scrolling column (the Single Tag list, a group's card), which shows the
// part in view; only that part is painted. Page Up and Page Down move the
// current row by that part's height. A click anywhere on a row, or Space on
// the current row, turns its check; the check is read from and written to the
// owner through the two functions given.
class AgileTicketGeneratorTagList : public QListView
{
    Q_OBJECT

public:
    enum Role {
        // "N files": the row's count, as shown.
        fileCountTextRole = Qt::UserRole + 1,
        // The tag's id, a PersistentIdentifier.
        tagIDRole,
    };
    using IsChecked = std::function<bool(const PersistentIdentifier &)>;
    using SetChecked = std::function<void(const PersistentIdentifier &, bool)>;

    AgileTicketGeneratorTagList(const AgileTicketGeneratorSelection &selection, IsChecked isChecked,
                                SetChecked setChecked, QWidget *parent);
    ~AgileTicketGeneratorTagList() override;

    // The tags listed are the selection's now, or none while shown is false
    // (a load under way).
    void setRowsShown(bool shown);
    // The checks changed all at once (Select All, Clear).
    void checksChanged();
    int rowCount() const;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) override;
    bool event(QEvent *event) override;

private:
    // The column that scrolls the list, if any.
    QScrollArea *enclosingScrollArea() const;
    void updateHeight();

    AgileTicketGeneratorTagModel *m_model;
};

} // namespace doveraz
