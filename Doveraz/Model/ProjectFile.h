/*
 * Declares the record for one file of a project, with its optional summary, its project and its
 * tags. The values are kept by PersistentModel and reached through typed accessors, with one
 * change signal for each property. Equality and hashing follow the stored record, so two files
 * with the same name remain different.
 */
#pragma once

#include "Platform/Persistence/PersistentModel.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

// Gives moc the complete types for the pointer properties, while the header itself gets by with
// forward declarations and avoids an include cycle with Project.h.
Q_MOC_INCLUDE("Doveraz/Model/FileTag.h")
Q_MOC_INCLUDE("Doveraz/Model/Project.h")

namespace doveraz {

class FileTag;
class Project;

// One file of a project, found by urlString, with its model-written summary.
class ProjectFile : public PersistentModel
{
    Q_OBJECT
    Q_PROPERTY(QUuid fileId READ fileId WRITE setFileId NOTIFY fileIdChanged)
    Q_PROPERTY(QString urlString READ urlString WRITE setUrlString NOTIFY urlStringChanged)
    Q_PROPERTY(QString fileName READ fileName WRITE setFileName NOTIFY fileNameChanged)
    Q_PROPERTY(std::optional<QString> summary READ summary WRITE setSummary NOTIFY summaryChanged)
    Q_PROPERTY(doveraz::Project *parent READ parent WRITE setParent NOTIFY parentChanged)
    Q_PROPERTY(QList<doveraz::FileTag *> tags READ tags WRITE setTags NOTIFY tagsChanged)

public:
    // Same order as the member list in schema(), from FileIdField at 0 to TagsField at 5; keep the
    // two in step.
    enum Field : int {
        FileIdField,
        UrlStringField,
        FileNameField,
        SummaryField,
        ParentField,
        TagsField
    };

    // Note the order: fileName before urlString.
    ProjectFile(const QUuid &fileId, const QString &fileName, const QString &urlString,
                const std::optional<QString> &summary, QObject *owner = nullptr);

    static const EntitySchema &schema();

    QUuid fileId() const;
    void setFileId(const QUuid &newValue);
    QString urlString() const;
    void setUrlString(const QString &newValue);
    QString fileName() const;
    void setFileName(const QString &newValue);
    // Holds nullopt as long as no summary is stored.
    std::optional<QString> summary() const;
    void setSummary(const std::optional<QString> &newValue);
    Project *parent() const;
    // Sets the project relation and hides QObject::setParent, so calling it does not change which
    // QObject owns the file.
    void setParent(Project *newValue);
    QList<FileTag *> tags() const;
    void setTags(const QList<FileTag *> &newValue);

    // The same stored record (or the same object before its first save).
    bool operator==(const ProjectFile &other) const { return isSameRecord(other); }
    bool operator!=(const ProjectFile &other) const { return !isSameRecord(other); }

signals:
    void fileIdChanged();
    void urlStringChanged();
    void fileNameChanged();
    void summaryChanged();
    void parentChanged();
    void tagsChanged();

protected:
    void emitMemberChanged(int member) override;

private:
    // A blank record that the store fills from stored data.
    explicit ProjectFile(QObject *owner);
};

// Built on recordHash because operator== compares by record; hashing fileId or urlString instead
// could give equal files different hashes.
inline size_t qHash(const ProjectFile &record, size_t seed = 0)
{
    return record.recordHash(seed);
}

} // namespace doveraz
