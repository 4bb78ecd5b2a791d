#pragma once

#include "Doveraz/Tickets/Create/AgileTicketGeneratorMode.h"
#include "Doveraz/Tickets/Create/TagGroup.h"
#include "Platform/Persistence/PersistentIdentifier.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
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
class ModelContext;
class Project;
class ProjectFile;
class ProjectRootURLKey;

// The window-modal sheet that makes many Backlog tickets at once from the open
// project's file tags and two templates: one ticket per file of a tag (Single
// Tag) or one per group of tags (Tag Groups). It reads the projects, the
// current project's files and their tags through the window's main context
// (view environment) and follows the workspace's project root; it never
// writes the store. Generate hands the tickets, owned by the sheet and in no
// store, to onGenerate and closes the sheet; Cancel only closes it.
class AgileTicketGeneratorSheet : public QDialog
{
    Q_OBJECT

public:
    using OnGenerate = std::function<void(const QList<AgileTicket *> &)>;

    static inline const QString placeholder = QStringLiteral("###name###");
    static inline const QString creatorName = QStringLiteral("Doveraz");
    static inline const QString defaultAssignee = QStringLiteral("Unassigned");
    static inline const QString defaultTitleTemplate = QStringLiteral("Update ###name###");
    static inline const QString defaultPromptTemplate =
        QStringLiteral("Please update ###name### to meet the new requirements. Include tests and documentation.");

    explicit AgileTicketGeneratorSheet(OnGenerate onGenerate, QWidget *parent = nullptr);
    ~AgileTicketGeneratorSheet() override;

    // The generator. Tag Groups: one ticket per non-empty list whose tags share
    // at least one file. Single Tag: one ticket per file of the first tag of
    // the first list. With onlyFiles, a tag's files outside that set are left
    // aside. The tickets belong to owner and to no store or project.
    static QList<AgileTicket *> generateTickets(AgileTicketGeneratorMode mode, const QString &promptTemplate,
                                                const QString &titleTemplate, const QList<QList<FileTag *>> &tagLists,
                                                const std::optional<QSet<PersistentIdentifier>> &onlyFiles = std::nullopt,
                                                QObject *owner = nullptr);
    static QSet<QUrl> fileURLs(const FileTag *tag,
                               const std::optional<QSet<PersistentIdentifier>> &onlyFiles = std::nullopt);
    // "" for none, the name for one, the names joined with " & " for several.
    static QString groupName(const QList<FileTag *> &tags);
    // Ascending by the whole URL text, code unit by code unit; equal texts keep their order.
    static void sortURLsByAbsoluteString(QList<QUrl> &urls);
    // A stored URL text as a URL: text without a scheme (or not a URL) is a path.
    static QUrl fileURL(const QString &urlString);
    // A file's ticket name: its last path component without the last
    // extension; a name whose only dot leads (".bashrc") stays whole.
    static QString ticketName(const QString &fileName);

    void loadProjectData();
    void generate();
    void addGroup();
    void removeGroup(const QUuid &id);

    std::optional<QUrl> projectRootURL() const { return m_projectRootURL; }
    Project *currentProject() const { return m_currentProject; }
    const QList<Project *> &projects() const { return m_projects; }
    const QList<ProjectFile *> &files() const { return m_files; }
    const QList<FileTag *> &tags() const { return m_tags; }
    const QList<FileTag *> &sortedTags() const { return m_sortedTags; }
    const QSet<PersistentIdentifier> &projectFileIDs() const { return m_projectFileIDs; }
    bool isLoading() const { return m_isLoading; }

    AgileTicketGeneratorMode mode() const { return m_mode; }
    QString titleTemplate() const;
    QString promptTemplate() const;
    const QSet<PersistentIdentifier> &selectedTagIDs() const { return m_selectedTagIDs; }
    const QList<TagGroup> &groups() const { return m_groups; }

    int fileCount(const FileTag *tag) const;
    int groupFileCount(const TagGroup &group) const;
    int readyCount() const;
    bool isGenerateDisabled() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    // What a load learns of one listed tag, so that no count walks the files again.
    struct TagEntry
    {
        FileTag *tag = nullptr;
        int fileCount = 0;
        QSet<QString> projectFileURLs;
    };
    struct GroupCard
    {
        QWidget *card = nullptr;
        QLabel *title = nullptr;
        QLabel *counts = nullptr;
        QPushButton *clear = nullptr;
        QToolButton *remove = nullptr;
        QList<QCheckBox *> toggles;
    };

    void buildLayout();
    QWidget *buildLeftColumn();
    QWidget *buildSingleTagPage();
    QWidget *buildTagGroupsPage();
    void bindEnvironment();
    void setMode(AgileTicketGeneratorMode mode);
    void render();
    void renderSingleTagList();
    void renderGroups();
    GroupCard makeGroupCard(const TagGroup &group);
    QWidget *makeTagRow(FileTag *tag, bool checked, QCheckBox **toggle, QWidget *parent) const;
    void setSelected(const PersistentIdentifier &id, bool selected);
    void setSelection(const QSet<PersistentIdentifier> &ids);
    void setGroupTags(const QUuid &groupId, const QSet<PersistentIdentifier> &ids);
    void setGroupTag(const QUuid &groupId, const PersistentIdentifier &id, bool member);
    int groupIndex(const QUuid &id) const;
    void updateSelectionChrome();
    void updateGroupCard(int index);
    void updateGroupsChrome();
    void updateGenerateButton();
    QList<FileTag *> sortedTagsIn(const QSet<PersistentIdentifier> &ids) const;
    QSet<PersistentIdentifier> sortedTagIDs() const;
    void checkToggles(const QList<QCheckBox *> &toggles, const QSet<PersistentIdentifier> &ids) const;

    OnGenerate m_onGenerate;
    QPointer<ModelContext> m_modelContext;
    QPointer<ProjectRootURLKey> m_rootKey;
    std::optional<QUrl> m_projectRootURL;
    bool m_boundEnvironment = false;

    QList<Project *> m_projects;
    QPointer<Project> m_currentProject;
    QList<ProjectFile *> m_files;
    QList<FileTag *> m_tags;
    QList<FileTag *> m_sortedTags;
    QSet<PersistentIdentifier> m_projectFileIDs;
    QHash<PersistentIdentifier, TagEntry> m_tagEntries;
    bool m_isLoading = false;

    AgileTicketGeneratorMode m_mode = AgileTicketGeneratorMode::singleTag;
    QSet<PersistentIdentifier> m_selectedTagIDs;
    QList<TagGroup> m_groups;
    QList<int> m_groupFileCounts;

    QLabel *m_projectLabel = nullptr;
    QButtonGroup *m_modePicker = nullptr;
    QLineEdit *m_titleField = nullptr;
    QPlainTextEdit *m_promptEditor = nullptr;
    QStackedWidget *m_modeContent = nullptr;
    QPushButton *m_selectAllButton = nullptr;
    QPushButton *m_clearButton = nullptr;
    QScrollArea *m_singleTagScroll = nullptr;
    QWidget *m_singleTagList = nullptr;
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
