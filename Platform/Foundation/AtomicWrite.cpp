#include "Platform/Foundation/AtomicWrite.h"

#include "Platform/Foundation/FileSystemError.h"

#include <QSaveFile>

namespace doveraz {

void writeFileAtomically(const QString &filePath, const QByteArray &bytes)
{
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemError::cannotWrite(filePath, file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw FileSystemError::cannotWrite(filePath, reason);
    }
    if (!file.commit())
        throw FileSystemError::cannotWrite(filePath, file.errorString());
}

} // namespace doveraz
