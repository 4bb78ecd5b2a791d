#include "Platform/Foundation/TextFile.h"

#include "Platform/Foundation/FileSystemError.h"

#include <QFile>
#include <QStringConverter>
#include <QStringDecoder>

namespace doveraz {

QString decodeText(const QByteArray &bytes, const QString &path)
{
    const auto encoding = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
    QString text = decoder(bytes);
    if (decoder.hasError())
        throw FileSystemError::notText(path);
    // An empty file decodes to a null string; callers compare with "".
    return text.isNull() ? QLatin1String("") : text;
}

QString readTextFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError::cannotRead(path, file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError::cannotRead(path, file.errorString());
    return decodeText(bytes, path);
}

} // namespace doveraz
