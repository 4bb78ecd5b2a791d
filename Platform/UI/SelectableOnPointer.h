#pragma once

class QLabel;

namespace doveraz {

// Makes the label's text selectable by mouse from the moment the pointer
// comes over it (or presses or double-clicks on it). A label whose text is selectable holds a
// text control and a document of its own, laid out for its size hint and
// drawn through it: on rows built by the dozen as a list scrolls, that was
// about a third of what each row cost, for labels most of which the pointer
// never reaches. Sizes are the same either way, and so is the drawing of a
// label as tall as its line; one a pixel taller QLabel centres half a pixel
// lower than the control draws it, unless it is aligned to its top.
void selectableOnPointer(QLabel *label);

} // namespace doveraz
