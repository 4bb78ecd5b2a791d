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
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>

class QButtonGroup;
class QCheckBox;
class QElapsedTimer;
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
class FileTag;
class ModelActor;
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
// worker of the sheet's own, and the tag rows are made a few at a time, one
// event-loop turn after another; meanwhile the lists show that they are
// loading. listsFilled() is emitted once every list is complete.
class AgileTicketGeneratorSheet : public QDialog
{
    Q_OBJECT

public:
    using OnGenerate = std::function<void(const QList<AgileTicket *> &)>;

    explicit AgileTicketGeneratorSheet(OnGenerate onGenerate, QWidget *parent = nullptr);
    ~AgileTicketGeneratorSheet() override;

    void loadProjectData();
    // A load's read or its rows are still under way.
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
        // The tag rows, made by feedRows; toggles in the same order.
        QVBoxLayout *rows = nullptr;
        QList<QCheckBox *> toggles;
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
    void discard(QWidget *widget);
    void scheduleFeed();
    void feedRows();
    bool rowsMissing() const;
    bool feedBlock(const QElapsedTimer &slice);
    QWidget *rowBlock(QWidget *list) const;
    void addSingleTagRow(FileTag *tag, QWidget *block);
    void addGroupRow(GroupCard &card, FileTag *tag, QWidget *block);
    void updateLoadingChrome();
    void renderSingleTagList();
    void renderGroups();
    GroupCard makeGroupCard(const TagGroup &group);
    QWidget *makeTagRow(FileTag *tag, bool checked, QCheckBox **toggle, QWidget *parent) const;
    void setSelected(const PersistentIdentifier &id, bool selected);
    void setSelection(const QSet<PersistentIdentifier> &ids);
    void setGroupTags(const QUuid &groupId, const QSet<PersistentIdentifier> &ids);
    void setGroupTag(const QUuid &groupId, const PersistentIdentifier &id, bool member);
    void updateSelectionChrome();
    void updateGroupCard(int index);
    void updateGroupsChrome();
    void updateGenerateButton();
    void checkToggles(const QList<QCheckBox *> &toggles, const QSet<PersistentIdentifier> &ids) const;

    OnGenerate m_onGenerate;
    QPointer<ModelContext> m_modelContext;
    QPointer<ProjectRootURLKey> m_rootKey;
    bool m_boundEnvironment = false;
    AgileTicketGeneratorSelection m_selection;
    std::unique_ptr<ModelActor> m_reader;
    std::shared_ptr<std::atomic<bool>> m_readCancelled;
    int m_load = 0;
    bool m_reading = false;
    // Rows still to make, and lists let go of, taken apart a few at a time.
    QTimer m_feed;
    QList<QPointer<QWidget>> m_discarded;

    QLabel *m_projectLabel = nullptr;
    QButtonGroup *m_modePicker = nullptr;
    QLineEdit *m_titleField = nullptr;
    QPlainTextEdit *m_promptEditor = nullptr;
    QStackedWidget *m_modeContent = nullptr;
    QPushButton *m_selectAllButton = nullptr;
    QPushButton *m_clearButton = nullptr;
    QScrollArea *m_singleTagScroll = nullptr;
    QWidget *m_singleTagList = nullptr;
    QVBoxLayout *m_singleTagRows = nullptr;
    QLabel *m_singleTagLoading = nullptr;
    QLabel *m_groupsLoading = nullptr;
    QList<QCheckBox *> m_selectionToggles;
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
