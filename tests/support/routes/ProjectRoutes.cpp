/*
 * Keeps posted projects in memory as one JSON array, which the POST handler appends to and the GET
 * handler dumps. Both lambdas capture the same shared_ptr, so the array lives as long as either of
 * them, and each installation starts with an empty one.
 */
#include "support/TestBackend.h"
#include "support/routes/Routes.h"

#include <QMutex>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <memory>

namespace doveraz::test {

namespace {

struct Projects
{
    QMutex mutex;
    nlohmann::json list = nlohmann::json::array();
};

} // namespace

// POST projects stores the posted project under a new upper-case id and
// answers it; GET projects answers the plain list of stored projects.
void installProjectRoutes(TestBackend &backend)
{
    auto projects = std::make_shared<Projects>();
    backend.setHandler(QStringLiteral("POST"), QStringLiteral("projects"), [projects](const BackendRequest &request) {
        nlohmann::json project = nlohmann::json::parse(request.body.constData(), request.body.constData() + request.body.size(),
                                                       nullptr, false);
        // With exceptions turned off, malformed JSON parses to a discarded value, which fails this
        // test just as an array or a number does.
        if (!project.is_object())
            return BackendReply::json(400, R"({"error":true,"reason":"Bad Request"})");
        // Overwrites an id the client sent, so posting one body twice stores two projects.
        project["id"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
        QMutexLocker locker(&projects->mutex);
        projects->list.push_back(project);
        return BackendReply::json(200, QByteArray::fromStdString(project.dump()));
    });
    backend.setHandler(QStringLiteral("GET"), QStringLiteral("projects"), [projects](const BackendRequest &) {
        QMutexLocker locker(&projects->mutex);
        return BackendReply::json(200, QByteArray::fromStdString(projects->list.dump()));
    });
}

} // namespace doveraz::test
