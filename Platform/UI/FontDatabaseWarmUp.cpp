#include "Platform/UI/FontDatabaseWarmUp.h"

#include <QFontDatabase>
#include <QtConcurrent/QtConcurrentRun>

namespace doveraz {

QFuture<void> loadFontDatabaseOnWorker()
{
    // The list of families is made from the whole database, which its first
    // reader loads.
    return QtConcurrent::run([] { QFontDatabase::families(); });
}

} // namespace doveraz
