#include "support/routes/Routes.h"

namespace doveraz::test {

void installDefaultRoutes(TestBackend &backend)
{
    installHealthRoutes(backend);
    installAccountRoutes(backend);
    installProjectRoutes(backend);
    installUpdateRoutes(backend);
}

} // namespace doveraz::test
