#pragma once

#include <QExplicitlySharedDataPointer>
#include <QSharedData>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace doveraz {

// A node of the project's file tree: a file (no children) or a folder (its
// visible entries, sorted, possibly none). Built from disk in one go; nothing
// watches the disk afterwards.
//
// A node read off the disk keeps only its name, shared with its siblings
// together with their folder's path; its URL is made when asked for. A tree
// of many thousand files thus costs no allocation per node.
struct FileItem
{
    std::optional<QList<FileItem>> children;

    FileItem() = default;
    // The node for url and, for a folder, its whole subtree. Never fails: what
    // cannot be read shrinks the tree. Does its disk work on the calling
    // thread, one folder after the other; callers keep it off the GUI
    // thread.
    explicit FileItem(const QUrl &url);
    // A node as given, with no look at the disk.
    FileItem(const QUrl &url, std::optional<QList<FileItem>> children);
    // The node of one entry of a folder's listing, named by the `nameSize`
    // units of its names from `nameStart`; a folder starts with no children.
    struct Listing;
    FileItem(QExplicitlySharedDataPointer<const Listing> listing, quint32 nameStart, quint32 nameSize, bool isFolder);

    // The file's URL; a folder's path ends with "/".
    QUrl url() const;
    // url().path() and url().toLocalFile(), without making the URL.
    QString path() const;
    QString localPath() const;
    // The last path component (a folder's without its "/").
    QString name() const;

    // Two nodes for one URL are one row of the outline.
    QUrl id() const { return url(); }
    bool isFolder() const { return children.has_value(); }

    // Ascending by lower-cased last path component; equal names keep their order.
    static void sortChildren(QList<QUrl> &urls);

    friend bool operator==(const FileItem &a, const FileItem &b);


private:
    // Set for a node made from a URL (the root, a node made by hand); null
    // for a node of a listing.
    QUrl m_url;
    QExplicitlySharedDataPointer<const Listing> m_listing;
    quint32 m_nameStart = 0;
    quint32 m_nameSize = 0;
};

// The names of one folder's entries, one after the other, and the folder's path.
struct FileItem::Listing : QSharedData
{
    QString folder; // ends with "/"
    QString names;
};

} // namespace doveraz
