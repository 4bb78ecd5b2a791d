/*
 * Describes a project's file to the store and gives typed access to its values, its project and
 * its tags. Accessors pass a Field number to PersistentModel, which holds the data, and
 * emitMemberChanged maps it back to a signal. The members in schema() stand in the order of Field,
 * with urlString before fileName, although the constructor takes those two the other way round.
 */
#include "Doveraz/Model/ProjectFile.h"

#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/Project.h"

namespace doveraz {

const EntitySchema &ProjectFile::schema()
{
    // Built once, on the first call, and shared by all files. The parent entry is the other side
    // of the project's "files" list, and tags pairs with "files" on FileTag, so one file can have
    // several tags and one tag several files.
    static const EntitySchema schema{
        QStringLiteral("ProjectFile"),
        {
            SchemaMember::attribute(QStringLiteral("fileId"), AttributeType::Uuid).makeUnique(),
            // The cache sheet lists every file by these three, not by its summary.
            SchemaMember::attribute(QStringLiteral("urlString"), AttributeType::Text).makeUnique().makeListed(),
            SchemaMember::attribute(QStringLiteral("fileName"), AttributeType::Text).makeListed(),
            SchemaMember::attribute(QStringLiteral("summary"), AttributeType::Text).makeOptional(),
            SchemaMember::toOne(QStringLiteral("parent"), QStringLiteral("Project"), QStringLiteral("files")).makeListed(),
            SchemaMember::manyToMany(QStringLiteral("tags"), QStringLiteral("FileTag"), QStringLiteral("files"), QStringLiteral("ProjectFile_tags")),
        },
        {},
        [] { return new ProjectFile(nullptr); },
    };
    return schema;
}

ProjectFile::ProjectFile(QObject *owner)
    : PersistentModel(schema(), owner)
{
}

// Leaves parent and tags unset, so a new file belongs to no project until setParent is called or a
// project's list takes it in.
ProjectFile::ProjectFile(const QUuid &fileId, const QString &fileName, const QString &urlString,
                         const std::optional<QString> &summary, QObject *owner)
    : ProjectFile(owner)
{
    setFileId(fileId);
    setFileName(fileName);
    setUrlString(urlString);
    setSummary(summary);
}

QUuid ProjectFile::fileId() const
{
    return valueAs<QUuid>(FileIdField);
}

void ProjectFile::setFileId(const QUuid &newValue)
{
    setValueAs(FileIdField, newValue);
}

QString ProjectFile::urlString() const
{
    return valueAs<QString>(UrlStringField);
}

void ProjectFile::setUrlString(const QString &newValue)
{
    setValueAs(UrlStringField, newValue);
}

QString ProjectFile::fileName() const
{
    return valueAs<QString>(FileNameField);
}

void ProjectFile::setFileName(const QString &newValue)
{
    setValueAs(FileNameField, newValue);
}

std::optional<QString> ProjectFile::summary() const
{
    // An invalid variant means there is no summary. A stored empty text is still a valid variant
    // and comes back as an empty string, so callers can tell the two apart.
    const QVariant stored = value(SummaryField);
    return stored.isValid() ? std::optional<QString>(stored.value<QString>()) : std::nullopt;
}

void ProjectFile::setSummary(const std::optional<QString> &newValue)
{
    setValueAs(SummaryField, newValue);
}

// Hides QObject::parent(): this is the project the file belongs to, not the object that owns it in
// memory.
Project *ProjectFile::parent() const
{
    return toOneAs<Project>(ParentField);
}

void ProjectFile::setParent(Project *newValue)
{
    setToOne(ParentField, newValue);
}

QList<FileTag *> ProjectFile::tags() const
{
    return toManyAs<FileTag>(TagsField);
}

void ProjectFile::setTags(const QList<FileTag *> &newValue)
{
    setToManyFrom(TagsField, newValue);
}

// Needs one case for each Field value; other numbers are ignored.
void ProjectFile::emitMemberChanged(int member)
{
    switch (member) {
    case FileIdField: emit fileIdChanged(); break;
    case UrlStringField: emit urlStringChanged(); break;
    case FileNameField: emit fileNameChanged(); break;
    case SummaryField: emit summaryChanged(); break;
    case ParentField: emit parentChanged(); break;
    case TagsField: emit tagsChanged(); break;
    }
}

} // namespace doveraz
