#include "support/TestBackend.h"
#include "support/routes/AccountRoutes.h"
#include "support/routes/Routes.h"

#include <QMutex>
#include <QSet>

#include <deque>

#include <memory>

namespace doveraz::test {

namespace {

struct Sessions
{
    QMutex mutex;
    QSet<QString> tokens{QString::fromLatin1(testSessionToken)};

    bool isValid(const std::optional<QString> &authorization)
    {
        QMutexLocker locker(&mutex);
        return authorization && authorization->startsWith(QLatin1String("Bearer "))
            && tokens.contains(authorization->mid(7));
    }

    void end(const QString &authorization)
    {
        QMutexLocker locker(&mutex);
        tokens.remove(authorization.mid(7));
    }
};

BackendReply unauthorized()
{
    return BackendReply::json(401, R"({"error":true,"reason":"Unauthorized"})");
}

} // namespace

struct UsageScript
{
    QMutex mutex;
    std::deque<UsageEventsReply> replies;

    UsageEventsReply next()
    {
        QMutexLocker locker(&mutex);
        const UsageEventsReply reply = replies.front();
        if (replies.size() > 1)
            replies.pop_front();
        return reply;
    }
};

void scriptUsageEvents(TestBackend &backend, QList<UsageEventsReply> replies)
{
    auto script = std::make_shared<UsageScript>();
    script->replies.assign(replies.begin(), replies.end());
    if (script->replies.empty())
        script->replies.push_back({200, "[]", std::chrono::milliseconds(0)});
    const QString expected = QStringLiteral("Bearer ") + QLatin1String(testSessionToken);
    backend.setHandler(QStringLiteral("GET"), QStringLiteral("/llm/events"), [script, expected](const BackendRequest &request) {
        if (request.header(QStringLiteral("Authorization")) != expected)
            return unauthorized();
        const UsageEventsReply scripted = script->next();
        BackendReply reply = BackendReply::json(scripted.status, scripted.body);
        if (scripted.delay.count() > 0)
            reply.chunks = {BackendChunk{scripted.body, scripted.delay}};
        return reply;
    });
}

// GET /users/me answers the user of a valid bearer token, 401 otherwise;
// POST /users/logout ends that session and answers a JSON string.
void installAccountRoutes(TestBackend &backend)
{
    auto sessions = std::make_shared<Sessions>();
    backend.setHandler(QStringLiteral("GET"), QStringLiteral("/users/me"), [sessions](const BackendRequest &request) {
        if (!sessions->isValid(request.header(QStringLiteral("Authorization"))))
            return unauthorized();
        const QString user = QStringLiteral(R"({"id":"%1","email":"%2","username":"%3","hasConfirmedEmail":true,)"
                                            R"("createdAt":"2024-01-02T03:04:05Z","updatedAt":null})")
                                 .arg(QLatin1String(testUserId), QLatin1String(testUserEmail), QLatin1String(testUsername));
        return BackendReply::json(200, user.toUtf8());
    });
    backend.setHandler(QStringLiteral("POST"), QStringLiteral("/users/logout"), [sessions](const BackendRequest &request) {
        const auto authorization = request.header(QStringLiteral("Authorization"));
        if (!sessions->isValid(authorization))
            return unauthorized();
        sessions->end(*authorization);
        return BackendReply::json(200, R"("Logged out")");
    });
    scriptUsageEvents(backend, {{200, defaultUsageEvents, std::chrono::milliseconds(0)}});
}

} // namespace doveraz::test
