#pragma once

#include "Platform/Persistence/ModelActor.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>
#include <QUrl>

namespace doveraz {

class ModelContainer;

// Records a project and its files in the store, off the main thread: one
// Project per folder, one ProjectFile per file. A run adds what is missing and
// corrects names and owners; it never deletes. It works on a context of its
// own and reaches the store in one save at the end.
class ProjectFileIndexer
{
public:
    explicit ProjectFileIndexer(ModelContainer &container);

    // Throws PersistenceError (naming the fetch or save that failed); nothing is
    // saved then. A file already recorded under another project, or under
    // none, moves to this project with its summary and tags.
    QCoro::Task<> index(QString projectUrlString, QString projectTitle, QList<QUrl> fileUrls);

private:
    ModelActor m_actor;
};

} // namespace doveraz
