#include "support/TestBackend.h"
#include "support/routes/Routes.h"

namespace doveraz::test {

// GET /updates/feed.json: the update feed, newest version 0.2.0.
void installUpdateRoutes(TestBackend &backend)
{
    backend.setReply(QStringLiteral("GET"), QStringLiteral("/updates/feed.json"), 200,
                     R"({"version":"0.2.0","url":"https://downloads.example.com/doveraz"})");
}

} // namespace doveraz::test
