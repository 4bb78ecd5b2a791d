#pragma once

#include <QList>
#include <QUrl>

#include <optional>

namespace doveraz {

// A node of the project's file tree: a file (no children) or a folder (its
// visible entries, sorted, possibly none). Built from disk in one go; nothing
// watches the disk afterwards.
struct FileItem
{
    QUrl url;
    std::optional<QList<FileItem>> children;

    FileItem() = default;
    // The node for url and, for a folder, its whole subtree. Never fails: what
    // cannot be read shrinks the tree. Does its disk work on the calling
    // thread, one folder after the other; callers keep it off the GUI
    // thread.
    explicit FileItem(const QUrl &url);

    // Two nodes for one URL are one row of the outline.
    QUrl id() const { return url; }
    bool isFolder() const { return children.has_value(); }

    // Ascending by lower-cased last path component; equal names keep their order.
    static void sortChildren(QList<QUrl> &urls);

    friend bool operator==(const FileItem &, const FileItem &) = default;
};

} // namespace doveraz
