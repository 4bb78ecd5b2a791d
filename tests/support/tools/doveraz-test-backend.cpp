// The test backend on its own, for trying the whole application by hand.
//
//   doveraz-test-backend [--port N] [--scenario DIR] [--chat-reply FILE]
//                        [--edit-reply FILE] [--piece-size N] [--piece-delay MS]
//                        [--refuse-registration STATUS]
//
// prints its base URL and serves until SIGINT or SIGTERM. Without reply files
// the model routes echo, as in the tests. With them, the model's answers are
// scripted, streamed in small delayed pieces so the application shows them
// arriving:
//   --chat-reply FILE   every chat turn (POST /llm/chat/stream) answers with the
//                       file's text exactly; a bare JSON object {"reply": markdown,
//                       "suggestedTickets": […]} is what the chat engine reads as
//                       a reply with tickets (its markdown must then hold no
//                       backtick fence: use ~~~ for code blocks).
//   --edit-reply FILE   every ticket edit (POST /llm/edit/stream) answers with the
//                       file's text exactly: a JSON object of file name -> the
//                       file's whole new text, plus "summary".
//   --scenario DIR      the scripted scenario scripts/run serves: DIR's
//                       chat-reply.json and edit-reply.json as the two options
//                       below, usage-events.json (a JSON array) as GET
//                       /llm/events to every signed-in session, and embeddings
//                       without an API key (a new user has none); when DIR holds
//                       edit-reply-first.json, the first edit answers with it
//                       and only the later ones with edit-reply.json. Options
//                       after it may replace one of its replies.
//   --piece-size N      characters per streamed piece (default 12).
//   --piece-delay MS    wait before each piece (default 40).
//   --refuse-registration STATUS
//                       every passkey registration finish
//                       (POST /users/webauthn/register/finish) answers STATUS.
// The files are read once, at start; an unreadable one stops the tool.

#include "support/TestBackend.h"
#include "support/routes/AccountRoutes.h"
#include "support/routes/LlmRoutes.h"
#include "support/routes/Routes.h"
#include "support/routes/ScenarioRoutes.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QString>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include <pthread.h>

namespace {

const char *const usage =
    "usage: doveraz-test-backend [--port N] [--scenario DIR] [--chat-reply FILE]\n"
    "                            [--edit-reply FILE] [--piece-size N] [--piece-delay MS]\n"
    "                            [--refuse-registration STATUS]\n"
    "\n"
    "Serves the test backend on 127.0.0.1 and prints its base URL; stops on SIGINT or SIGTERM.\n"
    "  --port N           port to listen on (0, the default: any free port)\n"
    "  --scenario DIR     serve the scripted scenario in DIR: chat-reply.json, edit-reply.json,\n"
    "                     usage-events.json (GET /llm/events for every signed-in session),\n"
    "                     embeddings without an API key; edit-reply-first.json, when there,\n"
    "                     answers the first edit only\n"
    "  --chat-reply FILE  chat turns (POST /llm/chat/stream) answer with this file's text;\n"
    "                     a JSON object {\"reply\": markdown, \"suggestedTickets\": [...]} gives\n"
    "                     a reply with suggested tickets (write code blocks with ~~~ fences)\n"
    "  --edit-reply FILE  ticket edits (POST /llm/edit/stream) answer with this file's text:\n"
    "                     a JSON object of file name -> whole new text, plus \"summary\"\n"
    "  --piece-size N     characters per streamed piece of a scripted reply (default 12)\n"
    "  --piece-delay MS   milliseconds before each piece (default 40)\n"
    "  --refuse-registration STATUS\n"
    "                     passkey registration finishes answer this error status (400-599)\n"
    "Without reply files the model routes echo the request.\n";

std::optional<long> number(const char *text, long low, long high)
{
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<QString> readReply(const char *path)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) {
        std::cerr << "doveraz-test-backend: cannot read " << path << ": " << file.errorString().toStdString() << '\n';
        return std::nullopt;
    }
    return QString::fromUtf8(file.readAll());
}

// A scenario's usage events: the file's bytes when they are a JSON array.
std::optional<QByteArray> readUsageEvents(const QString &path)
{
    const std::optional<QString> text = readReply(QFile::encodeName(path).constData());
    if (!text)
        return std::nullopt;
    const QByteArray bytes = text->toUtf8();
    if (!QJsonDocument::fromJson(bytes).isArray()) {
        std::cerr << "doveraz-test-backend: not a JSON array: " << path.toStdString() << '\n';
        return std::nullopt;
    }
    return bytes;
}

} // namespace

int main(int argc, char *argv[])
{
    int port = 0;
    std::optional<QString> chatReply;
    std::optional<QString> editReply;
    std::optional<QString> firstEditReply;
    std::optional<QByteArray> usageEvents;
    qsizetype pieceSize = 12;
    std::chrono::milliseconds pieceDelay{40};
    std::optional<int> refusalStatus;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        const char *option = argv[i];
        if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
            std::cout << usage;
            return 0;
        }
        if (!hasValue) {
            std::cerr << usage;
            return 2;
        }
        const char *value = argv[++i];
        if (std::strcmp(option, "--port") == 0) {
            const auto given = number(value, 0, 65535);
            if (!given) {
                std::cerr << "doveraz-test-backend: not a port: " << value << '\n';
                return 2;
            }
            port = int(*given);
        } else if (std::strcmp(option, "--chat-reply") == 0 || std::strcmp(option, "--edit-reply") == 0) {
            std::optional<QString> text = readReply(value);
            if (!text)
                return 2;
            (std::strcmp(option, "--chat-reply") == 0 ? chatReply : editReply) = std::move(text);
        } else if (std::strcmp(option, "--scenario") == 0) {
            const QDir folder(QString::fromLocal8Bit(value));
            chatReply = readReply(QFile::encodeName(folder.filePath(QStringLiteral("chat-reply.json"))).constData());
            editReply = readReply(QFile::encodeName(folder.filePath(QStringLiteral("edit-reply.json"))).constData());
            usageEvents = readUsageEvents(folder.filePath(QStringLiteral("usage-events.json")));
            if (!chatReply || !editReply || !usageEvents)
                return 2;
            const QString first = folder.filePath(QStringLiteral("edit-reply-first.json"));
            if (QFile::exists(first)) {
                firstEditReply = readReply(QFile::encodeName(first).constData());
                if (!firstEditReply)
                    return 2;
            }
        } else if (std::strcmp(option, "--piece-size") == 0) {
            const auto given = number(value, 1, 1 << 20);
            if (!given) {
                std::cerr << "doveraz-test-backend: not a piece size: " << value << '\n';
                return 2;
            }
            pieceSize = *given;
        } else if (std::strcmp(option, "--piece-delay") == 0) {
            const auto given = number(value, 0, 60000);
            if (!given) {
                std::cerr << "doveraz-test-backend: not a delay in milliseconds: " << value << '\n';
                return 2;
            }
            pieceDelay = std::chrono::milliseconds(*given);
        } else if (std::strcmp(option, "--refuse-registration") == 0) {
            const auto given = number(value, 400, 599);
            if (!given) {
                std::cerr << "doveraz-test-backend: not an error status: " << value << '\n';
                return 2;
            }
            refusalStatus = int(*given);
        } else {
            std::cerr << usage;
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
    if (chatReply) {
        backend.setReply(QStringLiteral("POST"), QStringLiteral("/llm/chat/stream"),
                         doveraz::test::llmContentReply(*chatReply, pieceSize, pieceDelay));
    }
    if (editReply) {
        backend.setReply(QStringLiteral("POST"), QStringLiteral("/llm/edit/stream"),
                         doveraz::test::llmContentReply(*editReply, pieceSize, pieceDelay));
    }
    if (firstEditReply) {
        backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/llm/edit/stream"),
                             doveraz::test::llmContentReply(*firstEditReply, pieceSize, pieceDelay));
    }
    if (usageEvents) {
        doveraz::test::serveUsageEventsToEverySession(backend, *usageEvents);
        doveraz::test::installEmbeddingsRoutes(backend, doveraz::test::EmbeddingsKey::optional);
    }
    if (refusalStatus) {
        doveraz::test::PasskeySwitches switches;
        switches.failingPath = QStringLiteral("/users/webauthn/register/finish");
        switches.failingStatus = *refusalStatus;
        doveraz::test::setPasskeySwitches(switches);
    }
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
