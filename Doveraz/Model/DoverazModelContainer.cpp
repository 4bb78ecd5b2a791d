/*
 * Gathers the schemas of the six record classes and hands them, with the path, to a new
 * ModelContainer that the caller owns.
 */
#include "Doveraz/Model/DoverazModelContainer.h"

#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/GitDiff.h"
#include "Doveraz/Model/LLMConversationMessage.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"

namespace doveraz {

std::unique_ptr<ModelContainer> makeDoverazModelContainer(const QString &path)
{
    // Relations name their target class by string, so FileTag needs Project and ProjectFile
    // registered beside it.
    const QList<const EntitySchema *> schemas{&AgileTicket::schema(), &GitDiff::schema(), &Project::schema(),
                                              &ProjectFile::schema(), &FileTag::schema(),
                                              &LLMConversationMessage::schema()};
    return std::make_unique<ModelContainer>(schemas, path);
}

} // namespace doveraz
