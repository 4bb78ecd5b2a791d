/*
 * Turns a generator mode into its display text, with an empty string for a value outside the enum.
 */
#include "Doveraz/Tickets/Create/AgileTicketGeneratorMode.h"

namespace doveraz {

QString label(AgileTicketGeneratorMode mode)
{
    switch (mode) {
    case AgileTicketGeneratorMode::singleTag:
        return QStringLiteral("Single Tag");
    case AgileTicketGeneratorMode::tagGroups:
        return QStringLiteral("Tag Groups");
    }
    return {};
}

} // namespace doveraz
