#pragma once

#include "Doveraz/Tickets/Create/AgileTicketGeneratorMode.h"
#include "Doveraz/Tickets/Create/AgileTicketGeneratorSelection.h"
#include "Doveraz/Tickets/Create/TagGroup.h"
#include "Platform/Persistence/PersistentIdentifier.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace doveraz {

class AgileTicket;
class AgileTicketGeneratorTagList;
class FileTag;
class ModelActor;
class ModelContainer;
class ModelContext;
class ProjectRootURLKey;

// The window-modal sheet that makes many Backlog tickets at once from the open
// project's file tags and two templates: one ticket per file of a tag (Single
// Tag) or one per group of tags (Tag Groups). It reads the projects, the
// current project's files and their tags through the window's main context
// (view environment) and follows the workspace's project root; it never
// writes the store. Generate hands the tickets, owned by the sheet and in no
// store, to onGenerate and closes the sheet; Cancel only closes it.
//
// What is listed and picked is an AgileTicketGeneratorSelection; the tickets
// are made by AgileTicketGenerator. The sheet draws the selection and turns
// clicks into changes of it.
//
// A load keeps the window turning: which files each tag carries is read on a
// worker of the sheet's own, meanwhile the lists show that they are loading.
// The lists are views over the selection (AgileTicketGeneratorTagList) whose
// rows are painted, so they are filled in the turn the read ends;
// listsFilled() is emitted then.
class AgileTicketGeneratorSheet : public QDialog
{
    Q_OBJECT

public:
    using OnGenerate = std::function<void(const QList<AgileTicket *> &)>;

    explicit AgileTicketGeneratorSheet(OnGenerate onGenerate, QWidget *parent = nullptr);
    ~AgileTicketGeneratorSheet() override;

    void loadProjectData();
    // A load's read is still under way.
    bool isLoading() const;
    void generate();
    void addGroup();
    void removeGroup(const QUuid &id);

    const AgileTicketGeneratorSelection &selection() const { return m_selection; }
    AgileTicketGeneratorMode mode() const { return m_selection.mode(); }
    const QList<FileTag *> &tags() const { return m_selection.tags(); }
    const QSet<PersistentIdentifier> &selectedTagIDs() const { return m_selection.selectedTagIDs(); }
    const QList<TagGroup> &groups() const { return m_selection.groups(); }
    QString titleTemplate() const;
    QString promptTemplate() const;

signals:
    void listsFilled();

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct GroupCard
    {
        QWidget *card = nullptr;
        QLabel *title = nullptr;
        QLabel *counts = nullptr;
        QPushButton *clear = nullptr;
        QToolButton *remove = nullptr;
        QUuid groupId;
        AgileTicketGeneratorTagList *tags = nullptr;
    };

    void buildLayout();
    QWidget *buildLeftColumn();
    QWidget *buildSingleTagPage();
    QWidget *buildTagGroupsPage();
    void bindEnvironment();
    void setMode(AgileTicketGeneratorMode mode);
    void finishLoad(int load, const AgileTicketGeneratorTagFiles &tagFiles);
    void cancelRead();
    void render();
    void updateLoadingChrome();
    void renderSingleTagList();
    void renderGroups();
    GroupCard makeGroupCard(const TagGroup &group);
    bool isGroupTag(const QUuid &groupId, const PersistentIdentifier &id) const;
    void setSelected(const PersistentIdentifier &id, bool selected);
    void setSelection(const QSet<PersistentIdentifier> &ids);
    void setGroupTags(const QUuid &groupId, const QSet<PersistentIdentifier> &ids);
    void setGroupTag(const QUuid &groupId, const PersistentIdentifier &id, bool member);
    void updateSelectionChrome();
    void updateGroupCard(int index);
    void updateGroupsChrome();
    void updateGenerateButton();

    OnGenerate m_onGenerate;
    QPointer<ModelContext> m_modelContext;
    QPointer<ProjectRootURLKey> m_rootKey;
    bool m_boundEnvironment = false;
    AgileTicketGeneratorSelection m_selection;
    std::unique_ptr<ModelActor> m_reader;
    // Reads half of the links of a load while m_reader reads the other.
    std::unique_ptr<ModelActor> m_linkReader;
    // The store m_reader reads, which waits for it once the sheet lets it go.
    ModelContainer *m_readerStore = nullptr;
    std::shared_ptr<std::atomic<bool>> m_readCancelled;
    int m_load = 0;
    bool m_reading = false;

    QLabel *m_projectLabel = nullptr;
    QButtonGroup *m_modePicker = nullptr;
    QLineEdit *m_titleField = nullptr;
    QPlainTextEdit *m_promptEditor = nullptr;
    QStackedWidget *m_modeContent = nullptr;
    QPushButton *m_selectAllButton = nullptr;
    QPushButton *m_clearButton = nullptr;
    QScrollArea *m_singleTagScroll = nullptr;
    QVBoxLayout *m_singleTagColumn = nullptr;
    AgileTicketGeneratorTagList *m_singleTagRows = nullptr;
    QPointer<QWidget> m_noTagsPanel;
    QLabel *m_singleTagLoading = nullptr;
    QLabel *m_groupsLoading = nullptr;
    QLabel *m_selectedLabel = nullptr;
    QToolButton *m_addGroupButton = nullptr;
    QScrollArea *m_groupScroll = nullptr;
    QVBoxLayout *m_groupLayout = nullptr;
    QWidget *m_noGroupTagsPanel = nullptr;
    QList<GroupCard> m_groupCards;
    QLabel *m_groupsSummary = nullptr;
    QPushButton *m_generateButton = nullptr;
};

} // namespace doveraz
