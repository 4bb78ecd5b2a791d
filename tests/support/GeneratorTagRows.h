#pragma once

#include "Doveraz/Tickets/Create/AgileTicketGeneratorTagList.h"

#include <QModelIndex>
#include <QStringList>
#include <QWidget>
#include <QtTest/QtTest>

namespace doveraz::test {

// The ticket generator sheet's tag rows under a scope (the Single Tag page, a
// group's card), read from the list's rows and clicked as a user would.
inline AgileTicketGeneratorTagList *tagList(const QWidget *scope)
{
    return scope->findChild<AgileTicketGeneratorTagList *>(QStringLiteral("tagList"));
}

inline QStringList tagRowNames(const QWidget *scope)
{
    QStringList names;
    if (const AgileTicketGeneratorTagList *list = tagList(scope)) {
        for (int row = 0; row < list->model()->rowCount(); ++row)
            names.append(list->model()->index(row, 0).data().toString());
    }
    return names;
}

// The row of the tag named so, or an invalid index.
inline QModelIndex tagRow(const QWidget *scope, const QString &name)
{
    if (const AgileTicketGeneratorTagList *list = tagList(scope)) {
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QModelIndex index = list->model()->index(row, 0);
            if (index.data().toString() == name)
                return index;
        }
    }
    return {};
}

inline bool isTagRowChecked(const QModelIndex &row)
{
    return row.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
}

// A left click in the middle of the row.
inline void clickTagRow(const QWidget *scope, const QModelIndex &row)
{
    AgileTicketGeneratorTagList *list = tagList(scope);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
}

} // namespace doveraz::test
