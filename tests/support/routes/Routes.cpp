#include "support/routes/Routes.h"

namespace doveraz::test {

void installDefaultRoutes(TestBackend &backend)
{
    installHealthRoutes(backend);
    installEmbeddingsRoutes(backend);
}

} // namespace doveraz::test
