/*
 * Escapes text into a paragraph that keeps white space; empty text stays empty, without the frame.
 */
#include "Platform/UI/PlainToolTip.h"

namespace doveraz {

QString plainToolTip(const QString &text)
{
    if (text.isEmpty())
        return {};
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace doveraz
