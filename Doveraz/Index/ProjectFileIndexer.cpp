#include "Doveraz/Index/ProjectFileIndexer.h"

#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/PersistenceError.h"

#include <QCoro/QCoroFuture>

#include <QHash>
#include <QSet>

#include <algorithm>

namespace doveraz {

namespace {

template<typename Operation>
auto naming(const QString &operation, Operation &&body)
{
    try {
        return body();
    } catch (const PersistenceError &error) {
        throw PersistenceError(operation + QStringLiteral(": ") + error.message());
    }
}

// The URL's last path component, also for a folder URL ending in "/".
QString lastPathComponent(const QUrl &url)
{
    return url.adjusted(QUrl::StripTrailingSlash).fileName();
}

// Records of the given URLs that some other project (or none) holds. Most lie
// below the project folder: one range fetch over the unique urlString index
// finds them; any URL outside it is looked up on its own.
QHash<QString, ProjectFile *> recordsHeldElsewhere(ModelContext &context, const QString &projectUrlString,
                                                  Project *project, const QList<QString> &missingKeys)
{
    QHash<QString, ProjectFile *> found;
    if (missingKeys.isEmpty())
        return found;
    const Predicate notThisProject =
        Predicate::field(QStringLiteral("parent")).isNull() || !(Predicate::field(QStringLiteral("parent")) == project);

    const auto isBelow = [&](const QString &key) {
        return !projectUrlString.isEmpty() && key.startsWith(projectUrlString);
    };
    const bool anyBelow = std::any_of(missingKeys.cbegin(), missingKeys.cend(), isBelow);
    if (anyBelow) {
        FetchDescriptor below;
        // URL texts are percent-encoded ASCII: U+FFFF sorts after every one of them.
        below.predicate = Predicate::field(QStringLiteral("urlString")) >= projectUrlString
                          && Predicate::field(QStringLiteral("urlString")) < projectUrlString + QChar(0xFFFF)
                          && notThisProject;
        for (ProjectFile *record : context.fetch<ProjectFile>(below))
            found.insert(record->urlString(), record);
    }
    for (const QString &key : missingKeys) {
        if (isBelow(key))
            continue;
        FetchDescriptor one;
        one.predicate = Predicate::field(QStringLiteral("urlString")) == key && notThisProject;
        one.fetchLimit = 1;
        const auto records = context.fetch<ProjectFile>(one);
        if (!records.isEmpty())
            found.insert(key, records.first());
    }
    return found;
}

void indexFiles(ModelContext &context, const QString &projectUrlString, const QString &projectTitle,
                const QList<QUrl> &fileUrls)
{
    Project *project = naming(QStringLiteral("fetch Project"), [&]() -> Project * {
        FetchDescriptor descriptor;
        descriptor.predicate = Predicate::field(QStringLiteral("urlString")) == projectUrlString;
        descriptor.fetchLimit = 1;
        const auto projects = context.fetch<Project>(descriptor);
        return projects.isEmpty() ? nullptr : projects.first();
    });
    if (!project) {
        project = new Project(QUuid::createUuid(), projectTitle, projectUrlString);
        context.insert(project);
    }

    QHash<QString, ProjectFile *> fileMap;
    naming(QStringLiteral("fetch ProjectFiles"), [&] {
        FetchDescriptor descriptor;
        descriptor.predicate = Predicate::field(QStringLiteral("parent.urlString")) == projectUrlString;
        // The store keeps urlString unique; should two records share one, the first stays.
        for (ProjectFile *record : context.fetch<ProjectFile>(descriptor))
            if (!fileMap.contains(record->urlString()))
                fileMap.insert(record->urlString(), record);
    });

    QList<QString> missingKeys;
    QSet<QString> seen;
    for (const QUrl &url : fileUrls) {
        const QString key = urlString(url);
        if (!fileMap.contains(key) && !seen.contains(key)) {
            missingKeys.append(key);
            seen.insert(key);
        }
    }
    // A URL another record holds must not become a second record: the stored
    // one moves over, keeping its id, summary and tags.
    const QHash<QString, ProjectFile *> elsewhere = naming(QStringLiteral("fetch ProjectFiles of other projects"), [&] {
        return recordsHeldElsewhere(context, projectUrlString, project, missingKeys);
    });
    fileMap.insert(elsewhere);

    for (const QUrl &url : fileUrls) {
        const QString key = urlString(url);
        const QString name = lastPathComponent(url);
        if (ProjectFile *record = fileMap.value(key)) {
            if (record->fileName() != name)
                record->setFileName(name);
            if (!record->parent() || *record->parent() != *project)
                record->setParent(project);
        } else {
            auto *file = new ProjectFile(QUuid::createUuid(), name, key, std::nullopt);
            file->setParent(project);
            context.insert(file);
            fileMap.insert(key, file);
        }
    }

    naming(QStringLiteral("save ProjectFiles"), [&] { context.save(); });
}

} // namespace

ProjectFileIndexer::ProjectFileIndexer(ModelContainer &container)
    : m_actor(container, QStringLiteral("ProjectFileIndexer"))
{
}

QCoro::Task<> ProjectFileIndexer::index(QString projectUrlString, QString projectTitle, QList<QUrl> fileUrls)
{
    // The list goes with the job, whose thread lets go of it: this frame
    // ends on the caller's thread, which may be the GUI thread after its
    // window closed, and a project's list is 100,000 URLs.
    QFuture<void> run = m_actor.run(
        [projectUrlString, projectTitle, fileUrls = std::move(fileUrls)](ModelContext &context) {
            indexFiles(context, projectUrlString, projectTitle, fileUrls);
        });
    co_await run;
}

} // namespace doveraz
