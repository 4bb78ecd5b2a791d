/*
 * Describes a tag record to the store and maps its typed accessors onto the storage held by
 * PersistentModel. The schema, the Field enum and the signal switch share one member numbering, so
 * a member added to one needs its place in the others.
 */
#include "Doveraz/Model/FileTag.h"

#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"

namespace doveraz {

const EntitySchema &FileTag::schema()
{
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid. The third argument makes the pair of parent and name unique, not the name alone.
    static const EntitySchema schema{
        QStringLiteral("FileTag"),
        {
            SchemaMember::toOne(QStringLiteral("parent"), QStringLiteral("Project"), QStringLiteral("tags")),
            SchemaMember::attribute(QStringLiteral("name"), AttributeType::Text),
            SchemaMember::manyToMany(QStringLiteral("files"), QStringLiteral("ProjectFile"), QStringLiteral("tags")),
        },
        {QStringList{QStringLiteral("parent"), QStringLiteral("name")}},
        [] { return new FileTag(nullptr); },
    };
    return schema;
}

FileTag::FileTag(QObject *owner)
    : PersistentModel(schema(), owner)
{
}

FileTag::FileTag(const QString &name, QObject *owner)
    : FileTag(owner)
{
    // Parent and files stay unset here.
    setName(name);
}

Project *FileTag::parent() const
{
    return toOneAs<Project>(ParentField);
}

void FileTag::setParent(Project *newValue)
{
    setToOne(ParentField, newValue);
}

QString FileTag::name() const
{
    return valueAs<QString>(NameField);
}

void FileTag::setName(const QString &newValue)
{
    setValueAs(NameField, newValue);
}

QList<ProjectFile *> FileTag::files() const
{
    return toManyAs<ProjectFile>(FilesField);
}

void FileTag::setFiles(const QList<ProjectFile *> &newValue)
{
    setToManyFrom(FilesField, newValue);
}

void FileTag::emitMemberChanged(int member)
{
    switch (member) {
    case ParentField: emit parentChanged(); break;
    case NameField: emit nameChanged(); break;
    case FilesField: emit filesChanged(); break;
    }
}

} // namespace doveraz
