/*
 * Turns a file into the editor's document value and back into bytes. Loading takes two steps
 * joined by the ReadConfiguration: forFile gathers the type and the bytes and turns a file system
 * failure into absent contents, then read decodes strictly and reports absent and malformed
 * contents with the same error.
 */
#include "Doveraz/Chat/Engine/CodeDocument.h"

#include "Doveraz/Chat/Engine/FileReadCorruptFileError.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/FileSystemError.h"
#include "Platform/Foundation/TextFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

namespace doveraz {

namespace {

// Characters as a reader counts them: one per grapheme cluster.
qsizetype characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder starts at 0 and returns each later boundary, then -1. An "e" with a combining
    // accent followed by "x" is three code units with boundaries at 2 and 3, so it counts 2; empty
    // text counts 0.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace

const QString CodeDocument::swiftSourceType = QStringLiteral("public.swift-source");
const QString CodeDocument::dartType = QStringLiteral("dyn.dart");

CodeDocument::ReadConfiguration CodeDocument::ReadConfiguration::forFile(const QString &path)
{
    ReadConfiguration configuration;
    configuration.contentType = contentTypeForFile(QUrl::fromLocalFile(path));
    try {
        configuration.regularFileContents = readFileContents(path);
    } catch (const FileSystemError &) {
        // No regular contents: reading the document fails.
    }
    return configuration;
}

const QStringList &CodeDocument::readableContentTypes()
{
    static const QStringList types{swiftSourceType, dartType};
    return types;
}

const QStringList &CodeDocument::writableContentTypes()
{
    return readableContentTypes();
}

QString CodeDocument::contentTypeForFile(const QUrl &fileURL)
{
    // suffix() takes what follows the last dot, so "a.g.DART" gives "dart"; a name without an
    // extension falls to Swift source.
    const QString extension = QFileInfo(fileURL.path()).suffix().toLower();
    return extension == QLatin1String("dart") ? dartType : swiftSourceType;
}

CodeDocument CodeDocument::read(const ReadConfiguration &configuration)
{
    if (!configuration.regularFileContents)
        throw FileReadCorruptFileError();
    // Stateless makes a sequence cut off at the end of the bytes an error instead of input
    // awaiting another call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*configuration.regularFileContents);
    // decode() converts only when its result becomes a QString, so the error state means something
    // only from here on.
    if (decoder.hasError())
        throw FileReadCorruptFileError();
    CodeDocument document;
    document.text = std::move(text);
    document.contentType = configuration.contentType;
    document.versionID = QUuid::createUuid();
    return document;
}

QByteArray CodeDocument::fileContents() const
{
    const QByteArray bytes = text.toUtf8();
    // Only the length: files may hold secrets.
    Console::line(QStringLiteral("In file wrapper: text = ") + QString::number(characterCount(text)));
    return bytes;
}

} // namespace doveraz
