#pragma once

#include "Platform/UI/Binding.h"

#include <QList>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace doveraz {

class FileTag;
class ModelContext;
class ProjectFile;
class SpringRowLayout;
class TagChip;

// The tags of one file: its chips (sorted by name) and a field that attaches
// tags by name, creating the ones that do not exist yet. Edits go through the
// tag side of the relation and are saved at once; the list of all tags is the
// sheet's, reached through allTags.
class TagChipsEditor : public QWidget
{
    Q_OBJECT

public:
    TagChipsEditor(ModelContext &modelContext, ProjectFile *file, Binding<QList<FileTag *>> allTags,
                   QWidget *parent = nullptr);

    ProjectFile *file() const { return m_file; }
    QList<FileTag *> currentTags() const;
    void addTags();
    void attachOrCreateTag(const QString &name);
    void attach(FileTag *tag);
    bool isAttached(const FileTag *tag) const;
    void detach(FileTag *tag);
    // The height of the chips' row, with or without chips.
    static int chipsHeight();

signals:
    // The file's tags or the list of all tags changed.
    void tagsChanged();

private:
    void renderChips();
    void makeChipsArea();
    TagChip *makeChip(FileTag *tag);

    ModelContext *m_modelContext;
    ProjectFile *m_file;
    Binding<QList<FileTag *>> m_allTags;
    QLineEdit *m_input;
    QPushButton *m_addButton;
    QScrollArea *m_chipsArea = nullptr;
    // The chips' row, kept while the editor lives, so chips that stay are the
    // same widgets and move from where they stood.
    QWidget *m_strip = nullptr;
    SpringRowLayout *m_row = nullptr;
    QLabel *m_noTags;
    QList<FileTag *> m_shownTags;
    bool m_rendered = false;
};

} // namespace doveraz
