#pragma once

#include <QList>
#include <QMetaType>
#include <QUrl>

namespace doveraz {

// One hit of a semantic search: a file and its cosine distance to the query.
// A file with several matching chunks appears once per chunk.
struct SemanticHit
{
    QUrl url;
    float distance = 0;

    friend bool operator==(const SemanticHit &, const SemanticHit &) = default;
};

} // namespace doveraz

Q_DECLARE_METATYPE(doveraz::SemanticHit)
