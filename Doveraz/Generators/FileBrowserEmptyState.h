#pragma once

#include "Platform/UI/Binding.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

class QDialog;
class QMenu;
class QMimeData;

namespace doveraz {

class FileBrowserDropZone;
class ProjectCreationSheet;

// The panel shown while no folder is open: a button that raises the folder
// picker's flag, the "New Project" menu whose entries present the four
// generator sheets, and a drop zone for a project folder. It opens nothing
// itself: drops go to onDrop and every sheet hands its new project to
// onWebsiteCreated, so a generated project opens like a picked folder.
class FileBrowserEmptyState : public QWidget
{
    Q_OBJECT

public:
    struct Inputs
    {
        Binding<bool> showFolderPicker;
        // The workspace's models-sheet flag; the panel keeps it for the
        // workspace and never reads or sets it (the workspace's own menu
        // presents that sheet).
        Binding<bool> showModelsSheet;
        // Given the dropped data; whether the drop is taken.
        std::function<bool(const QMimeData *)> onDrop;
        // The folder of a project a generator has just created.
        std::function<void(const QUrl &)> onWebsiteCreated;
        // What a generator left undone in the project it created (its
        // database, its packages), once its sheet has closed; none: the sheet
        // says it itself.
        std::function<void(const QUrl &folder, const QString &notice)> onCreatedNotice;
    };

    explicit FileBrowserEmptyState(Inputs inputs, QWidget *parent = nullptr);
    ~FileBrowserEmptyState() override;

    bool isDropTarget() const;
    // True while the sheet is shown: from its menu entry until the dialog finishes.
    bool showCreateWebsiteSheet() const { return m_showCreateWebsiteSheet; }
    bool showCreateFlutterSheet() const { return m_showCreateFlutterSheet; }
    bool showCreateiOSSheet() const { return m_showCreateiOSSheet; }
    bool showCreateVaporSheet() const { return m_showCreateVaporSheet; }

    QMenu *newProjectMenu() const { return m_newProjectMenu; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildActionRow();
    // Presents sheet window-modal while *flag is true; the flag falls when it finishes.
    void present(QDialog *sheet, bool *flag);
    // A generator's sheet, its notices going to onCreatedNotice.
    void presentGenerator(ProjectCreationSheet *sheet, bool *flag);

    Inputs m_inputs;
    QMenu *m_newProjectMenu = nullptr;
    FileBrowserDropZone *m_dropZone = nullptr;
    QPointer<QDialog> m_sheet;
    bool m_showCreateWebsiteSheet = false;
    bool m_showCreateFlutterSheet = false;
    bool m_showCreateiOSSheet = false;
    bool m_showCreateVaporSheet = false;
};

} // namespace doveraz
