#pragma once

#include "Platform/UI/Binding.h"

#include <QUrl>
#include <QWidget>

#include <functional>

class QFrame;
class QMimeData;

namespace doveraz {

// The panel shown while no folder is open: a button that raises the folder
// picker's flag, a drop zone for a project folder and a button that raises the
// cached-models sheet's flag.
class FileBrowserEmptyState : public QWidget
{
    Q_OBJECT

public:
    struct Inputs
    {
        Binding<bool> showFolderPicker;
        Binding<bool> showModelsSheet;
        // Given the dropped data; whether the drop is taken.
        std::function<bool(const QMimeData *)> onDrop;
        // The folder of a project a generator has just created.
        std::function<void(const QUrl &)> onWebsiteCreated;
    };

    explicit FileBrowserEmptyState(Inputs inputs, QWidget *parent = nullptr);

    bool isDropTarget() const { return m_isDropTarget; }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void setDropTarget(bool target);

    Inputs m_inputs;
    QFrame *m_dropZone;
    bool m_isDropTarget = false;
};

} // namespace doveraz
