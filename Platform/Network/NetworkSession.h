#pragma once

class QNetworkAccessManager;

namespace doveraz {

// The URL session of the calling thread. A reply lives on the thread of its
// manager and a coroutine resumes there, so every thread gets a manager of its
// own, made on first use and deleted when the thread ends.
class NetworkSession
{
public:
    static QNetworkAccessManager *forCurrentThread();
};

} // namespace doveraz
