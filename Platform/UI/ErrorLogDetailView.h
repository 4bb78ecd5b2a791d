#pragma once

#include "Platform/UI/ErrorLog.h"

#include <QDateTime>
#include <QDialog>
#include <QLocale>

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

    // When it happened, as the header shows it: the locale's abbreviated
    // date and its time with seconds ("Dec 16, 2024 2:30:05 PM").
    static QString timeText(const QDateTime &timestamp, const QLocale &locale);

private:
    ErrorLog m_log;
};

} // namespace doveraz
