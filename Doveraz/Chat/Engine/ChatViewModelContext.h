#pragma once

#include "Doveraz/Chat/Engine/ProjectCompiler.h"
#include "Doveraz/Index/SemanticIndex.h"

#include <QFuture>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace doveraz {

class GitStore;
class ModelContext;
class Project;

// What one call on the chat engine needs of the open project. The chat window
// builds a fresh one for every call; the engine keeps none. Objects owned
// elsewhere are held weakly, so a context kept by a running request never
// reaches a project that has been closed.
struct ChatViewModelContext
{
    // None while no index exists; the engine then answers no chat message.
    // The index carries its own key-to-file map, which searches use.
    std::shared_ptr<SemanticIndex> vectorIndex;
    // Key of each indexed vector → its file.
    SemanticIndex::FileMap fileMap;
    QList<ProjectCompiler> projectCompilers;
    QPointer<GitStore> gitStore;
    // Sent with chat and edit requests and stored with every conversation turn.
    QString selectedModelID;
    QPointer<ModelContext> modelContext;
    // The stored project of the root; scopes the conversation history.
    QPointer<Project> project;
    std::optional<QUrl> projectRootURL;
    // The file open in the editor when the context was made.
    std::optional<QUrl> documentFileURL;
    // Tells the workspace which files a ticket's edit rewrote.
    std::function<void(const QList<QUrl> &)> onExternalFilesUpdated;
    // The file was rewritten with this text: the open document takes the text
    // and version id while it is bound to that file, and is left alone otherwise.
    std::function<void(const QUrl &, const QString &, const QUuid &)> updateDocument;
    // Before a ticket reads these files: the open document's unsaved text goes
    // to its file when it is one of them; the future ends once every save
    // asked for so far is on disk.
    std::function<QFuture<void>(const QList<QUrl> &)> saveOpenDocument;
};

} // namespace doveraz
