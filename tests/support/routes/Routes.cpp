/*
 * Sets up the default routes by handing one backend to each subsystem's installer in turn.
 */
#include "support/routes/Routes.h"

namespace doveraz::test {

void installDefaultRoutes(TestBackend &backend)
{
    installHealthRoutes(backend);
    installAccountRoutes(backend);
    installProjectRoutes(backend);
    installUpdateRoutes(backend);
    installLlmRoutes(backend);
    installEmbeddingsRoutes(backend);
    installTicketRoutes(backend);
}

} // namespace doveraz::test
