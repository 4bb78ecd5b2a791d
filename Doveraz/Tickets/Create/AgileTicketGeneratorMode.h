#pragma once

#include <QString>

namespace doveraz {

// How the batch generator makes its tickets: one per file of one tag, or one
// per group of tags. Lives only in the generator sheet; never stored or sent.
enum class AgileTicketGeneratorMode { singleTag, tagGroups };

// The mode's label in the sheet's picker: "Single Tag", "Tag Groups".
QString label(AgileTicketGeneratorMode mode);

} // namespace doveraz
