#pragma once

#include "Platform/Persistence/PersistentModel.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

Q_MOC_INCLUDE("Doveraz/Model/Project.h")
Q_MOC_INCLUDE("Doveraz/Model/ProjectFile.h")

namespace doveraz {

class Project;
class ProjectFile;

// A user's tag on files. (parent, name) is unique; tags without a project count
// as one group.
class FileTag : public PersistentModel
{
    Q_OBJECT
    Q_PROPERTY(doveraz::Project *parent READ parent WRITE setParent NOTIFY parentChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QList<doveraz::ProjectFile *> files READ files WRITE setFiles NOTIFY filesChanged)

public:
    enum Field : int {
        ParentField,
        NameField,
        FilesField
    };

    explicit FileTag(const QString &name, QObject *owner = nullptr);

    static const EntitySchema &schema();

    Project *parent() const;
    void setParent(Project *newValue);
    QString name() const;
    void setName(const QString &newValue);
    QList<ProjectFile *> files() const;
    void setFiles(const QList<ProjectFile *> &newValue);

    // The same stored record (or the same object before its first save).
    bool operator==(const FileTag &other) const { return isSameRecord(other); }
    bool operator!=(const FileTag &other) const { return !isSameRecord(other); }

signals:
    void parentChanged();
    void nameChanged();
    void filesChanged();

protected:
    void emitMemberChanged(int member) override;

private:
    // A blank record that the store fills from stored data.
    explicit FileTag(QObject *owner);
};

inline size_t qHash(const FileTag &record, size_t seed = 0)
{
    return record.recordHash(seed);
}

} // namespace doveraz
