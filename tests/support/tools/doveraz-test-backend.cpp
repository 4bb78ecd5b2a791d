// The test backend on its own, for trying the application by hand:
//   doveraz-test-backend [--port N]
// prints its base URL and serves until SIGINT or SIGTERM.

#include "support/TestBackend.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <pthread.h>

int main(int argc, char *argv[])
{
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            char *end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 0 || value > 65535) {
                std::cerr << "doveraz-test-backend: not a port: " << argv[i] << '\n';
                return 2;
            }
            port = static_cast<int>(value);
        } else {
            std::cerr << "usage: doveraz-test-backend [--port N]\n";
            return 2;
        }
    }

    // Block the stopSignals before the server threads start, so that they inherit
    // the mask and only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    doveraz::test::TestBackend backend;
    try {
        backend.start(port);
    } catch (const std::exception &error) {
        std::cerr << "doveraz-test-backend: " << error.what() << '\n';
        return 1;
    }
    std::cout << backend.baseUrl().toStdString() << std::endl;

    int received = 0;
    sigwait(&stopSignals, &received);
    backend.stop();
    return 0;
}
