#include "Platform/Network/NetworkSession.h"

#include <QNetworkAccessManager>
#include <QThreadStorage>

namespace doveraz {

QNetworkAccessManager *NetworkSession::forCurrentThread()
{
    // QThreadStorage deletes the manager when its thread finishes.
    static QThreadStorage<QNetworkAccessManager *> managers;
    if (!managers.hasLocalData())
        managers.setLocalData(new QNetworkAccessManager);
    return managers.localData();
}

} // namespace doveraz
