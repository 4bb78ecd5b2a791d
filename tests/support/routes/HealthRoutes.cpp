/*
 * Answers GET /health with a fixed 200 reply that reports status ok.
 */
#include "support/TestBackend.h"
#include "support/routes/Routes.h"

namespace doveraz::test {

void installHealthRoutes(TestBackend &backend)
{
    backend.setReply(QStringLiteral("GET"), QStringLiteral("/health"), 200, R"({"status":"ok"})");
}

} // namespace doveraz::test
