#pragma once

// A proxy stream update as short text for comparing update sequences:
// "r:…" reasoning, "c:…" content, "s:…" status, "e:…" error, "done".

#include "Doveraz/LLM/CloudStreamEventKind.h"

namespace doveraz::test {

inline QString updateText(const CloudStreamEventKind &update)
{
    switch (update.kind()) {
    case CloudStreamEventKind::Case::reasoning: return QStringLiteral("r:") + update.text();
    case CloudStreamEventKind::Case::content: return QStringLiteral("c:") + update.text();
    case CloudStreamEventKind::Case::status: return QStringLiteral("s:") + update.text();
    case CloudStreamEventKind::Case::error: return QStringLiteral("e:") + update.text();
    case CloudStreamEventKind::Case::complete: return QStringLiteral("done");
    }
    return {};
}

} // namespace doveraz::test
