#include "support/routes/Routes.h"

namespace doveraz::test {

void installDefaultRoutes(TestBackend &backend)
{
    installHealthRoutes(backend);
}

} // namespace doveraz::test
