#pragma once

#include <QString>

class QMessageBox;

namespace doveraz {

// Sets a message box's text and informative text to be shown exactly as
// written: an error, a path or a feed's words are never read as markup and
// never become links. QMessageBox::setTextFormat reaches only the main
// label; the informative one decides for itself (rich text when it looks
// like markup, links opened on a click), so it is handed text already
// escaped into markup that shows the characters as they are.
void setPlainTexts(QMessageBox &box, const QString &text, const QString &informativeText = QString());

} // namespace doveraz
