#include "Platform/Foundation/Json.h"
#include "support/TestBackend.h"
#include "support/routes/Routes.h"

#include <QUuid>

// POST /projects, as the backend answers it: the record it was sent, with a
// new id of its own.

namespace doveraz::test {

void installProjectRoutes(TestBackend &backend)
{
    backend.setHandler(QStringLiteral("POST"), QStringLiteral("/projects"), [](const BackendRequest &request) {
        Json body;
        try {
            body = parseJson(request.body);
        } catch (const JsonError &) {
            return BackendReply::json(400, R"({"error":"body is not JSON"})");
        }
        if (!body.is_object() || !body.contains("title") || !body["title"].is_string())
            return BackendReply::json(400, R"({"error":"title missing"})");
        body["id"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
        return BackendReply::json(200, QByteArray::fromStdString(body.dump()));
    });
}

} // namespace doveraz::test
