#pragma once

#include "Platform/Persistence/ModelContainer.h"

#include <memory>

namespace doveraz {

// The application's store: the six record classes, registered in the order
// AgileTicket, GitDiff, Project, ProjectFile, FileTag, LLMConversationMessage,
// on AppDataLocation/store.sqlite unless a path is given. Autosave is on for
// the main context. Throws PersistenceError.
std::unique_ptr<ModelContainer> makeDoverazModelContainer(const QString &path = {});

} // namespace doveraz
