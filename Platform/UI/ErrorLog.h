#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

namespace doveraz {

// One error described for a person: a heading, a readable message, a code,
// the long diagnostic text and when it happened. Constant once made.
struct ErrorLog
{
    QUuid id;
    QDateTime timestamp;
    QString title;
    QString message;
    qint64 code = 0;
    QString technicalDetails;

    // The record as the JSON text "Copy Log JSON" puts on the clipboard: id,
    // code, timestamp (UTC, "yyyy-MM-dd HH:mm:ss +0000"), title and message, one
    // per line with four-space indents; no technical details.
    QString logJson() const;

    // A JSON string literal, quotation marks included, with exactly the escapes
    // JSON requires; every other character as it is.
    static QString jsonString(const QString &text);
};

} // namespace doveraz
