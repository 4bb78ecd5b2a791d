#include "support/routes/Routes.h"

namespace doveraz::test {

void installDefaultRoutes(TestBackend &backend)
{
    installHealthRoutes(backend);
    installLlmRoutes(backend);
}

} // namespace doveraz::test
