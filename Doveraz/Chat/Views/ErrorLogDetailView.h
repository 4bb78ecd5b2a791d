#pragma once

#include "Doveraz/Chat/Views/ErrorLog.h"

#include <QDialog>

namespace doveraz {

// The sheet that shows one ErrorLog: heading with the code and time, the
// message, the technical details in a scrolling monospaced box, and buttons
// that copy the details or the record's JSON text. Close and Escape dismiss it.
class ErrorLogDetailView : public QDialog
{
    Q_OBJECT

public:
    explicit ErrorLogDetailView(ErrorLog log, QWidget *parent = nullptr);

    const ErrorLog &log() const { return m_log; }

private:
    ErrorLog m_log;
};

} // namespace doveraz
