#pragma once

#include <QString>

namespace doveraz {

// Puts text on the system clipboard for the user: whatever was there is
// cleared first, then the text goes on as plain text only, so no earlier rich
// or image content survives beside it. Nothing confirms the copy.
void copyToClipboard(const QString &text);

} // namespace doveraz
