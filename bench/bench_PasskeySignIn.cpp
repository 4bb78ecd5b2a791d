// One passkey sign-in ceremony against the local test backend at zero
// latency: begin request, the software authenticator (scripted approval,
// in-memory store: read, ES256 signature, counter saved), finish request and
// the token stored. CPU time is the GUI thread's own work for the ceremony;
// real time adds the backend's verification and the loopback round trips.
#include "bench/WidgetBenchmarkMain.h"
#include "Doveraz/Account/WebAuthnService.h"
#include "Doveraz/App/BackendURL.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Passkeys/ScriptedPasskeyApproval.h"
#include "support/TestBackend.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"

#include <QWidget>

using namespace doveraz;

namespace {

QWidget &window()
{
    static QWidget *made = [] {
        test::isolateEnvironment();
        test::setApplicationIdentity();
        test::isolateServices();   // the in-memory credential store
        PasskeyApproval::setShared(std::make_shared<ScriptedPasskeyApproval>());
        auto *server = new test::TestBackend;
        server->start();
        UserDefaults::standard().setValue(BackendURL::settingKey, server->baseUrl());
        auto *anchor = new QWidget;
        test::waitFor(WebAuthnService::shared().registerUser(
            {QStringLiteral("bench@example.com"), QStringLiteral("pw"), QStringLiteral("bench@example.com")}, anchor));
        return anchor;
    }();
    return *made;
}

void BM_PasskeySignIn(benchmark::State &state)
{
    QWidget &anchor = window();
    for (auto _ : state) {
        const CurrentUser user = test::waitFor(WebAuthnService::shared().login(&anchor));
        benchmark::DoNotOptimize(user.username.size());
    }
}
BENCHMARK(BM_PasskeySignIn)->Unit(benchmark::kMillisecond);

} // namespace

DOVERAZ_WIDGET_BENCHMARK_MAIN()
