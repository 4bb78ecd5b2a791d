#pragma once

#include "Platform/Persistence/PersistentIdentifier.h"

#include <QHashFunctions>
#include <QSet>
#include <QUuid>

namespace doveraz {

// One group of the generator sheet's Tag Groups mode: the tags a ticket's
// files must all carry, by identifier. It may name tags the sheet no longer
// lists; those drop out when the group is turned into tags.
struct TagGroup
{
    QUuid id = QUuid::createUuid();
    QSet<PersistentIdentifier> tagIDs;

    friend bool operator==(const TagGroup &a, const TagGroup &b) { return a.id == b.id && a.tagIDs == b.tagIDs; }
    friend bool operator!=(const TagGroup &a, const TagGroup &b) { return !(a == b); }
    friend size_t qHash(const TagGroup &group, size_t seed = 0)
    {
        // qHash of a QSet is independent of its order, as equality is.
        return qHashMulti(seed, group.id, qHash(group.tagIDs));
    }
};

} // namespace doveraz
