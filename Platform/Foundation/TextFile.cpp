#include "Platform/Foundation/TextFile.h"

#include "Platform/Foundation/FileSystemError.h"

#include <QFile>
#include <QStringConverter>
#include <QStringDecoder>

namespace doveraz {

namespace {

// Bytes per code unit of the encodings a mark can name.
qsizetype unitSize(QStringConverter::Encoding encoding)
{
    switch (encoding) {
    case QStringConverter::Utf16:
    case QStringConverter::Utf16LE:
    case QStringConverter::Utf16BE:
        return 2;
    case QStringConverter::Utf32:
    case QStringConverter::Utf32LE:
    case QStringConverter::Utf32BE:
        return 4;
    default:
        return 1;
    }
}

} // namespace

QString decodeText(const QByteArray &bytes, const QString &path)
{
    const auto encoding = QStringConverter::encodingForData(bytes);
    // The decoder drops a last half code unit without a word.
    if (encoding && bytes.size() % unitSize(*encoding) != 0)
        throw FileSystemError::notText(path);
    // Stateless: a sequence cut off at the end is an error, not state kept
    // for bytes that never come.
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8), QStringConverter::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        throw FileSystemError::notText(path);
    // An empty file decodes to a null string; callers compare with "".
    return text.isNull() ? QLatin1String("") : text;
}

QByteArray readFileContents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError::cannotRead(path, file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError::cannotRead(path, file.errorString());
    return bytes;
}

QString readTextFile(const QString &path)
{
    return decodeText(readFileContents(path), path);
}

} // namespace doveraz
