#include "support/routes/Routes.h"

namespace doveraz::test {

void installDefaultRoutes(TestBackend &backend)
{
    installHealthRoutes(backend);
    installProjectRoutes(backend);
    installLlmRoutes(backend);
}

} // namespace doveraz::test
