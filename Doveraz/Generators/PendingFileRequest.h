#pragma once

#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

namespace doveraz {

// One file queued in the file-creation sheet.
struct PendingFileRequest
{
    QUuid id = QUuid::createUuid(); // fresh per request; the identity in lists and for removal
    QString name;                   // as entered, trimmed; one path component below folderURL
    QUrl folderURL;                 // the folder the file goes into
    QString prompt;                 // as typed, not trimmed; may be empty
    QSet<QUrl> contextFiles;
};

} // namespace doveraz
