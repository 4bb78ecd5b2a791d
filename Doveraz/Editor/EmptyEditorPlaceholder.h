#pragma once

#include "Doveraz/Editor/UnshownFile.h"

#include <QWidget>

#include <optional>

class QLabel;

namespace doveraz {

// Shown in the editor pane while no file is open or a folder is selected, or
// in place of a selected file that cannot be shown, named with the reason.
// Clicks pass through it.
class EmptyEditorPlaceholder : public QWidget
{
    Q_OBJECT

public:
    explicit EmptyEditorPlaceholder(QWidget *parent = nullptr);

    // The file that cannot be shown, or none for no file at all.
    void showFile(const std::optional<UnshownFile> &file);

private:
    QLabel *m_title;
    QLabel *m_subtitle;
};

} // namespace doveraz
