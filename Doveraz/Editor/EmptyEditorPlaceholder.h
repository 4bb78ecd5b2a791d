#pragma once

#include <QWidget>

namespace doveraz {

// Shown in the editor pane while no file is open or a folder is selected.
// Clicks pass through it.
class EmptyEditorPlaceholder : public QWidget
{
    Q_OBJECT

public:
    explicit EmptyEditorPlaceholder(QWidget *parent = nullptr);
};

} // namespace doveraz
