#include "Platform/UI/PlainMessageBox.h"

#include <QMessageBox>

namespace doveraz {

void setPlainTexts(QMessageBox &box, const QString &text, const QString &informativeText)
{
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    // Escaped, with spaces and line breaks kept and long lines still wrapped.
    box.setInformativeText(informativeText.isEmpty()
                               ? QString()
                               : QStringLiteral("<p style=\"white-space:pre-wrap\">") + informativeText.toHtmlEscaped()
                                     + QStringLiteral("</p>"));
}

} // namespace doveraz
