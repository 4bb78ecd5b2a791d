#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace doveraz {

// The text of the one file open in the editor. A plain value: whoever holds it
// replaces fields in place. Every writer other than the user's typing gives it
// a new versionID whenever it replaces text, so the editor shows the new text.
struct CodeDocument
{
    // Content types are uniform type identifiers as plain text.
    static const QString swiftSourceType;
    // The type made from the file-name extension "dart", conforming to plain data.
    static const QString dartType;

    QString text;
    QString contentType = swiftSourceType;
    QString rootURLString; // the open file's absolute URL string: the editor's file identity
    std::optional<QUrl> fileURL;
    QUuid versionID = QUuid::createUuid();

    // What a file offers to be read as a document.
    struct ReadConfiguration
    {
        QString contentType;
        std::optional<QByteArray> regularFileContents; // none when the file is no regular file

        // Reads the file at path; a folder or an unreadable file has no regular contents.
        static ReadConfiguration forFile(const QString &path);
    };

    // Swift source first, then the "dart" type. Built once.
    static const QStringList &readableContentTypes();
    static const QStringList &writableContentTypes();

    // The content type of a loaded file: "dart" by its lower-cased extension, Swift source otherwise.
    static QString contentTypeForFile(const QUrl &fileURL);

    // Throws FileReadCorruptFileError when there are no regular contents or
    // they are not valid UTF-8. The document knows no file URL.
    static CodeDocument read(const ReadConfiguration &configuration);

    // The bytes of a regular file holding the text, UTF-8.
    QByteArray fileContents() const;
};

} // namespace doveraz
