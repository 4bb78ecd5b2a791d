#pragma once

#include "Doveraz/Generators/PendingFileRequest.h"

#include <QList>
#include <QUrl>
#include <QUuid>
#include <QWidget>

namespace doveraz {

// The "Project Structure" column of the file-creation sheet: the project's
// folders and files read from disk, with every queued file placed in green in
// its folder. Selecting a row chooses the folder the next queued file goes to.
class FileCreationTree : public QWidget
{
    Q_OBJECT

public:
    explicit FileCreationTree(QUrl projectRootURL, QUrl initialFolderURL, QWidget *parent = nullptr);
    ~FileCreationTree() override;

    // Rebuilds the tree from disk and the queue, off the GUI thread; the
    // selection and the expanded folders are kept.
    void rebuild(const QList<PendingFileRequest> &requests);

signals:
    // The folder a changed selection makes the next request's target.
    void targetFolderChanged(const QUrl &folderURL);
    // "Remove from Queue" on a queued row.
    void removeRequested(const QUuid &requestID);
    // A rebuild has been shown.
    void rebuilt();

private:
    QUrl m_projectRootURL;
    QUrl m_initialFolderURL;
};

} // namespace doveraz
