#pragma once

class QFrame;
class QWidget;

namespace doveraz {

// A one-point horizontal line in the separator colour, between parts of a sheet.
QFrame *horizontalDivider(QWidget *parent);

} // namespace doveraz
