#pragma once

// What the scripted scenario of a hand-run backend changes in the default
// routes (doveraz-test-backend --scenario, which scripts/run starts): a new
// user signed in by passkey, who has no embeddings key.

#include <QByteArray>

namespace doveraz::test {

class TestBackend;

// GET /llm/events answers every live session of this backend (the test token
// and the accounts its passkey routes signed in) with this body; 401 otherwise.
void serveUsageEventsToEverySession(TestBackend &backend, const QByteArray &body);

// POST /v1/embeddings as installEmbeddingsRoutes installs it, with or without
// the API's refusal of a request that carries no key.
enum class EmbeddingsKey { required, optional };
void installEmbeddingsRoutes(TestBackend &backend, EmbeddingsKey key);

} // namespace doveraz::test
