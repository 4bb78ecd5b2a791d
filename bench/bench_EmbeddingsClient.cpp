// Cost of the embeddings client per embedded piece against the local test
// backend at zero latency: our client (request building, the credential
// transport check, reply decoding of a 1,536-float vector) beside a bare POST
// of the same body whose reply is read and dropped. The difference is the
// client's own overhead; both include the test backend's work.
#include "Doveraz/Index/EmbeddingsClient.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Keychain/CredentialStore.h"
#include "bench/IsolatedApplication.h"
#include "support/TestBackend.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <benchmark/benchmark.h>

using namespace doveraz;

namespace {

const QString pieceText = QStringLiteral("File: Main.swift\n\nlet value = compute(input: 1, scale: 0.5)\n");

test::TestBackend &backend()
{
    static auto *made = [] {
        bench::makeIsolatedApplication("bench_EmbeddingsClient");
        auto *server = new test::TestBackend;
        server->start();
        UserDefaults::standard().setValue(QLatin1String(EmbeddingsClient::baseUrlSetting), server->baseUrl());
        test::waitFor(CredentialStore::shared()->write(QLatin1String(EmbeddingsClient::apiKeyName), "sk-bench"));
        return server;
    }();
    return *made;
}

void BM_EmbedPiece(benchmark::State &state)
{
    backend();
    const EmbeddingsClient client = test::waitFor(EmbeddingsClient::fromSettings());
    for (auto _ : state) {
        const auto vector = test::waitFor(client.embed(pieceText, 1536, QStringLiteral("text-embedding-3-large")));
        benchmark::DoNotOptimize(vector.data());
    }
    backend().clearRequests();
}
BENCHMARK(BM_EmbedPiece)->Unit(benchmark::kMicrosecond);

QCoro::Task<qsizetype> barePost(QNetworkAccessManager &network, QNetworkRequest request, QByteArray body)
{
    std::unique_ptr<QNetworkReply> reply(network.post(request, body));
    co_await qCoro(reply.get()).waitForFinished();
    co_return reply->readAll().size();
}

void BM_BarePost(benchmark::State &state)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(backend().baseUrl() + QStringLiteral("/v1/embeddings")));
    request.setRawHeader("Content-Type", "application/json");
    const QByteArray body = R"({"model":"text-embedding-3-large","dimensions":1536,"input":")"
        + pieceText.toUtf8().replace("\n", "\\n") + "\"}";
    for (auto _ : state)
        benchmark::DoNotOptimize(test::waitFor(barePost(network, request, body)));
    backend().clearRequests();
}
BENCHMARK(BM_BarePost)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
