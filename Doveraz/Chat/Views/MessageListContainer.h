#pragma once

#include "Doveraz/Chat/Views/MessagesListView.h"

#include <QWidget>

namespace doveraz {

// The chat pane's entry to the transcript and composer: it makes one
// MessagesListView with fresh view state and hands it every render, which
// the list skips while the inputs compare equal.
class MessageListContainer : public QWidget
{
    Q_OBJECT

public:
    using TapAction = MessagesListView::TapAction;
    using Inputs = MessagesListView::Inputs;

    explicit MessageListContainer(Inputs inputs, QWidget *parent = nullptr);

    // A new render; nothing happens when the inputs equal the shown ones.
    // Returns whether it re-rendered.
    bool render(Inputs inputs);

    MessagesListView *listView() const { return m_view; }

private:
    MessagesListView *m_view;
};

} // namespace doveraz
