#pragma once

// Internal to the semantic vector store's source files.

#include "Doveraz/Index/SemanticVectorStore.h"

#include <QSet>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace doveraz::vectorstore {

constexpr std::uint32_t connectivity = 32;

// Numbers go into console lines through one multi-argument arg(), so a "%1"
// inside a file name is never taken for a placeholder.
template<typename Number>
inline QString n(Number value)
{
    return QString::number(value);
}

inline QString fileName(const QUrl &file)
{
    return file.fileName();
}

inline bool hasSummary(const std::optional<QString> &summary)
{
    return summary && !summary->isEmpty();
}

inline int distinctFiles(const SemanticVectorStore::FileMap &fileMap)
{
    QSet<QUrl> files;
    for (const QUrl &url : fileMap)
        files.insert(url);
    return int(files.size());
}

} // namespace doveraz::vectorstore
