#pragma once

// What the generator tests share: reading back what a generator wrote,
// pointing the PostgreSQL tools at a test server for the test's lifetime, the
// language-model clients signed in on the test backend, and the server
// generator's scripted models there.

#include "Doveraz/Generators/CreateVapor.h"
#include "Doveraz/LLM/ChatGPTService.h"
#include "Doveraz/LLM/CloudLLMService.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/DocumentsFolder.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Keychain/CredentialStore.h"
#include "Platform/Keychain/InMemoryCredentialStore.h"
#include "support/TempPostgresCluster.h"
#include "support/TestBackend.h"
#include "support/TestFiles.h"
#include "support/WaitFor.h"
#include "support/routes/LlmRoutes.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

namespace doveraz::test {

// Every file below root (hidden ones too), relative to it, sorted.
inline QStringList filesBelow(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    files.sort();
    return files;
}

inline QString readText(const QString &path)
{
    return QString::fromUtf8(readFileBytes(path));
}

// Project names a user may type that are no plain identifiers, with a row
// name for each: every generator must make something valid of them or refuse them.
inline const QList<QPair<const char *, QString>> &typedNames()
{
    static const QList<QPair<const char *, QString>> names{
        {"plain", QStringLiteral("Foo")},
        {"two words", QStringLiteral("Notes App")},
        {"a hyphen", QStringLiteral("my-app")},
        {"digits only", QStringLiteral("2048")},
        {"quotes", QStringLiteral("Bob's \"App\"")},
        {"accent and emoji", QStringLiteral("Caf\u00e9 \U0001F680")},
        {"a keyword", QStringLiteral("class")},
        {"Cyrillic", QStringLiteral("\u041f\u0440\u0438\u043b\u043e\u0436\u0435\u043d\u0438\u0435")},
        {"surrounding blanks", QStringLiteral("  Padded Name  ")},
        {"non-Latin only", QStringLiteral("\u65e5\u672c")},
        {"lower case", QStringLiteral("shop")},
        {"a hyphen for a space", QStringLiteral("my-blog")},
        {"a word flutter create reserves", QStringLiteral("function")},
        {"a package Flutter apps depend on", QStringLiteral("collection")},
        {"another package Flutter apps depend on", QStringLiteral("meta")},
        {"a letter Swift does not take", QStringLiteral("a\u2e2fb")},
        {"a build setting", QStringLiteral("$(HOME)")},
        {"a leading dot", QStringLiteral(".NET Helper")},
        {"dots only", QStringLiteral("...")},
        {"a dot before a word", QStringLiteral(".App")},
    };
    return names;
}

// Restores one environment variable when it goes.
struct EnvironmentGuard
{
    QByteArray name;
    QByteArray value;
    bool was;
    explicit EnvironmentGuard(const char *variable)
        : name(variable), value(qgetenv(variable)), was(qEnvironmentVariableIsSet(variable))
    {
    }
    ~EnvironmentGuard()
    {
        if (was)
            qputenv(name.constData(), value);
        else
            qunsetenv(name.constData());
    }
    EnvironmentGuard(const EnvironmentGuard &) = delete;
    EnvironmentGuard &operator=(const EnvironmentGuard &) = delete;
};

// Starts the backend and points the language-model clients at it, signed in.
inline void startSignedInLlmBackend(TestBackend &backend)
{
    backend.start();
    UserDefaults::standard().setValue(QStringLiteral("backendBaseURL"), backend.baseUrl());
    CloudLLMService::resetBaseURLForTesting();
    auto store = std::make_shared<InMemoryCredentialStore>();
    test::waitFor(store->write(QStringLiteral("authToken"), QStringLiteral("session-token")));
    CredentialStore::setShared(store);
}

// ---- the server generator against the test backend ----

inline const QString vaporArchitecture = QStringLiteral("# Blog\n\n## Models\n\n- Post (title: string)\n- Comment\n");
inline const QStringList vaporStages{QStringLiteral("Generating Technical Architecture Spec..."),
                                     QStringLiteral("Designing Database Models..."),
                                     QStringLiteral("Scaffolding Project & Writing Code..."),
                                     QStringLiteral("Implementing server boilerplate..."),
                                     QStringLiteral("Building routes and app logic..."),
                                     QStringLiteral("Finalizing project...")};

inline Json generatedModel(const char *name)
{
    return {{"name", name},
            {"parameters", {{{"name", "title"}, {"type", "string"}, {"required", true}}}},
            {"fullVaporModelSource", std::string("final class ") + name + " {}\n"},
            {"fullVaporMigrationSource", std::string("struct ") + name + "Migration {}\n"}};
}

inline Json modelRelation(const char *from, const char *to, const char *type)
{
    return {{"fromModel", from}, {"toModel", to}, {"type", type}, {"required", false}};
}

// Post with two relations named as a file and in lower case, Comment and Tag with none.
inline QByteArray blogModels(bool withRelations)
{
    Json relations = Json::array();
    if (withRelations)
        relations = {modelRelation("Post.swift", "comment", "children"), modelRelation("post", "Tag", "sibling")};
    const Json list = {{"models", {generatedModel("post"), generatedModel("comment"), generatedModel("Tag")}},
                       {"relations", relations}};
    return QByteArray::fromStdString(list.dump());
}

// For modelListStream: a completed response without any text.
inline const QByteArray noModelListText = "<no text>";

// A Responses stream whose answer is output: a reasoning fragment and the
// first piece of text first, the rest of the text with the completed response
// a moment later, so fragments are still queued when the stream ends.
inline BackendReply modelListStream(const QByteArray &output)
{
    using namespace std::chrono_literals;
    const std::string text = output.toStdString();
    const auto event = [](const char *type, Json payload) {
        payload["type"] = type;
        return responsesEvent(type, QByteArray::fromStdString(payload.dump()));
    };
    const std::size_t half = text.size() / 2;
    QByteArray first = event("response.created", {{"response", {{"id", "resp_1"}, {"object", "response"}}}});
    first += event("response.reasoning.delta", {{"delta", "Thinking about models."}});
    if (half > 0)
        first += event("response.output_text.delta", {{"delta", text.substr(0, half)}});
    QByteArray rest;
    if (text.size() > half)
        rest += event("response.output_text.delta", {{"delta", text.substr(half)}});
    Json content = Json::array();
    if (output != noModelListText)
        content.push_back({{"type", "output_text"}, {"text", text}});
    const Json message = {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}, {"content", content}};
    rest += event("response.completed",
                  {{"response", {{"id", "resp_1"}, {"object", "response"}, {"status", "completed"},
                                 {"output", output == noModelListText ? Json::array() : Json::array({message})}}}});
    rest += sseEvent("[DONE]");
    return BackendReply::stream({{first, 0ms}, {rest, 100ms}});
}

// The proxy's chat, scripted: the architect's request gets the architecture,
// a controller update its parent's controller.
struct ChatScript
{
    QMutex mutex;
    QStringList parents;       // of controller updates, in order
    QStringList descriptions;  // the architect's user messages

    BackendReply reply(const BackendRequest &request)
    {
        using namespace std::chrono_literals;
        const Json body = parseJson(request.body);
        const Json &messages = body.at("messages");
        const QString first = QString::fromStdString(messages.at(0).at("content").get<std::string>());
        QString answer;
        {
            QMutexLocker locker(&mutex);
            if (body.at("model") != "gemini-3.1-pro-preview") {
                answer = QStringLiteral("wrong model");
            } else if (first.startsWith(QLatin1String("You are an expert software architect."))) {
                descriptions.append(QString::fromStdString(messages.at(1).at("content").get<std::string>()));
                answer = vaporArchitecture;
            } else {
                const QString parent = first.section(QLatin1Char('\n'), 0, 0).section(QStringLiteral("Parent model name: "), 1);
                parents.append(parent);
                answer = QStringLiteral("import Vapor\n\n// %1 with related routes\n").arg(parent);
            }
        }
        return llmStream({llmEvent("content", "delta", answer.left(10)), llmEvent("content", "delta", answer.mid(10)),
                          llmEvent("complete"), sseEvent("[DONE]")},
                         0ms);
    }
};

// A createdb lookup that finds none.
inline Create::Postgres::CreatedbLookup noCreatedb()
{
    return {[] { return Create::ProcessOutput{1, QString(), QString()}; }, {}};
}

// The server generator's outside world for one test executable: the test
// backend as the model proxy and the Responses API with a signed-in session,
// and a PostgreSQL server of its own when the server programs are installed
// (PGHOST, PGPORT and PGUSER point at it until stop()).
struct VaporTestWorld
{
    TestBackend backend;
    std::shared_ptr<ChatScript> chat;
    std::unique_ptr<TempPostgresCluster> cluster;
    std::unique_ptr<EnvironmentGuard> host, port, user;

    // In initTestCase.
    void start()
    {
        startSignedInLlmBackend(backend);
        qputenv("OPENAI_API_KEY", "sk-test-generator");
        UserDefaults::standard().setValue(QStringLiteral("responsesBaseURL"), backend.baseUrl());
        ChatGPTService::resetForTesting();
        if (TempPostgresCluster::isAvailable()) {
            host = std::make_unique<EnvironmentGuard>("PGHOST");
            port = std::make_unique<EnvironmentGuard>("PGPORT");
            user = std::make_unique<EnvironmentGuard>("PGUSER");
            cluster = std::make_unique<TempPostgresCluster>();
            cluster->exportEnvironment();
        }
    }

    // In init: the default routes, an empty log and a fresh chat script.
    void reset()
    {
        backend.reset();
        chat = std::make_shared<ChatScript>();
        backend.setHandler(QStringLiteral("POST"), QStringLiteral("/llm/chat"),
                           [chat = chat](const BackendRequest &request) { return chat->reply(request); });
    }

    // In cleanup: what a run wrote goes, once the fragments still queued for it are delivered.
    void clearDocuments()
    {
        QCoreApplication::processEvents();
        if (const std::optional<QString> documents = documentsFolder())
            QDir(*documents).removeRecursively();
    }

    // In cleanupTestCase.
    void stop()
    {
        cluster.reset();
        host.reset();
        port.reset();
        user.reset();
    }
};

} // namespace doveraz::test
