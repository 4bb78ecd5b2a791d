/*
 * Compares a decoded file change with a stored record, leaving the id out.
 */
#include "Doveraz/Tickets/GitDiffDTO.h"

#include "Doveraz/Model/GitDiff.h"

namespace doveraz {

bool GitDiffDTO::sameContent(const GitDiff &record) const
{
    return record.filename() == filename && record.status() == status && record.changes() == changes;
}

} // namespace doveraz
