#include "Doveraz/Generators/Create.h"
#include "Doveraz/Generators/CreatePostgres.h"
#include "Doveraz/Generators/CreateUtilitiesError.h"
#include "Doveraz/Generators/CreateVapor.h"
#include "Doveraz/LLM/ChatGPTService.h"
#include "Doveraz/LLM/CloudLLMService.h"
#include "Doveraz/LLM/GenericLLMService.h"
#include "Doveraz/LLM/LLMProviderError.h"
#include "Doveraz/Model/JSON.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Json.h"

#include <QCoro/QCoroFuture>

#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>

namespace doveraz::Create::Vapor {

namespace {

const QString chatModel = QStringLiteral("gemini-3.1-pro-preview");
const QString dataModelModel = QStringLiteral("gpt-5.2");

const QString architectPrompt = QStringLiteral(
    "You are an expert software architect. Your goal is to convert a user's high-level application description "
    "into a detailed Technical Architecture Specification.\n\n"
    "1. Analyze the user's request.\n"
    "2. Identify the core domain entities (database models) required.\n"
    "3. Define the relationships between these entities (One-to-One, One-to-Many, Many-to-Many).\n"
    "4. Outline the necessary fields for each model (e.g., strings, integers, booleans, dates).\n"
    "5. Describe the API requirements.\n\n"
    "Output a clear, text-based technical specification written in well-structured and well-formatted markdown. "
    "Do not output JSON here; output a natural language specification that a developer would read to understand "
    "the database schema.");

// Runs blocking work (files, tools) on the thread pool and resumes here with
// its end; whatever it throws is rethrown here. QFuture would only carry
// QException subclasses across.
QCoro::Task<> onWorker(std::function<void()> work)
{
    std::exception_ptr failure;
    QFuture<void> done = QtConcurrent::run([&work, &failure] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    co_await done;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<QString> chat(QList<ChatGPTMessage> messages)
{
    // A fresh service around a fresh client for every request.
    GenericLLMService service(std::make_shared<CloudLLMService>());
    const QString model = chatModel;
    QString answer = co_await service.chat(model, std::move(messages));
    // A blank answer is no architecture and no controller: written, it would
    // replace a controller that builds with nothing.
    if (answer.trimmed().isEmpty())
        throw LLMProviderError::notImplemented(QStringLiteral("Empty response from cloud stream"));
    co_return answer;
}

// A coroutine of its own, not a lambda's: its arguments live in its frame,
// while a capturing lambda's captures die with the caller's copy of it.
QCoro::Task<> showFragment(std::shared_ptr<bool> streaming, StatusHandler onText, QString text)
{
    if (*streaming && onText)
        co_await onText(std::move(text));
}

// The package folder a run may make: refused for a name that cannot be a
// folder and for a folder that is there already.
QUrl newServerFolder(const QString &name)
{
    const QUrl folder = serverFolderURL(name);
    const QString path = folder.toLocalFile();
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        throw CreateUtilitiesError::projectFolderExists();
    return folder;
}

// Why the database could not be made, in the words of the tool where it said any.
QString databaseFailure(const std::exception &error)
{
    if (const auto *failed = dynamic_cast<const Postgres::PostgresCreateDBError *>(&error);
        failed && failed->kind() == Postgres::PostgresCreateDBError::Kind::createDBFailed) {
        const QString reason = toolReason(failed->standardOutput(), failed->standardError());
        return QStringLiteral("createdb failed (exit %1)").arg(failed->status())
               + (reason.isEmpty() ? QStringLiteral(".") : QStringLiteral(":\n") + reason);
    }
    return describe(error);
}

} // namespace

QCoro::Task<QString> generateArchitectureSpec(QString description)
{
    QList<ChatGPTMessage> messages;
    messages.append({architectPrompt, QStringLiteral("system")});
    messages.append({QStringLiteral("User Description: ") + description, QStringLiteral("user")});
    co_return co_await chat(std::move(messages));
}

QCoro::Task<ModelListRequest> designModels(QString architecture, StatusHandler onText)
{
    ResponsesAPIRequest request;
    request.model = dataModelModel;
    request.input = ChatGPTService::dataModelMessages(architecture);
    request.text = JSON::fromJson(ModelListRequest::responseFormat(false));
    ResponsesAPIRequest::Reasoning reasoning;
    reasoning.effort = ResponsesAPIRequest::Reasoning::ReasoningEffort::high;
    request.reasoning = reasoning;
    request.background = false;
    request.stream = true;

    // The client delivers each fragment in a task of its own, queued on the GUI
    // thread; one that runs after the stream has ended would overwrite the
    // status of a later stage, so it is dropped.
    auto streaming = std::make_shared<bool>(true);
    ChatGPTService::DeltaHandler fragments = [streaming, onText](QString text) {
        return showFragment(streaming, onText, std::move(text));
    };
    struct StreamEnd // also when the stream fails
    {
        std::shared_ptr<bool> streaming;
        ~StreamEnd() { *streaming = false; }
    } streamEnd{streaming};
    const ResponsesAPIResponse response = co_await ChatGPTService::streamResponse(std::move(request), fragments);

    const std::optional<QString> text = response.extractedText();
    if (!text || text->isEmpty())
        throw ChatGPTService::ServiceError::emptyContent();
    co_return ModelListRequest::fromJson(parseJson(text->toUtf8()));
}

QCoro::Task<QUrl> scaffold(QString name, GeneratedModels models, Relations relations, StatusHandler status,
                           MadeFolder &made)
{
    QUrl folder;
    std::function<void()> prepare = [&] {
        // Everything that can refuse the run is checked before the first write.
        folder = newServerFolder(name);
        QStringList names;
        for (const GeneratedModel &model : models)
            names.append(model.name);
        checkModelNames(names);
        const QString project = projectFolder(name);
        checkPathsFit(project, projectFiles(name, models));
        // Only what this run makes goes again: a project folder the user had stays.
        made.made(writeConfig(name) ? project : folder.toLocalFile());
        createFolder(folder, true);
    };
    co_await onWorker(std::move(prepare));

    co_await status(QStringLiteral("Implementing server boilerplate..."));
    std::function<void()> write = [&] {
        writeProjectFiles(name, folder, models, relations);
        writeModelFiles(models, folder);
    };
    co_await onWorker(std::move(write));
    co_return folder;
}

QCoro::Task<> writeControllers(QUrl folder, GeneratedModels models, Relations relations)
{
    for (const GeneratedModel &model : models) {
        if (!isRelationSource(model.name, relations))
            continue;
        QList<ChatGPTMessage> messages =
            ChatGPTService::controllerUpdateMessages(controllerSource(model.name), model, models, relations);
        const QString reply = co_await chat(std::move(messages));
        const QString path = QStringLiteral("Sources/App/Controllers/%1Controller.swift").arg(capitalizedName(model.name));
        std::function<void()> write = [&] { writePackageFile(folder, path, reply); };
        co_await onWorker(std::move(write));
    }
}

QCoro::Task<QUrl> writeReadme(QString name, QString architecture)
{
    QUrl folder;
    std::function<void()> write = [&] {
        folder = serverFolderURL(name);
        writePackageFile(folder, QStringLiteral("README.md"), architecture);
    };
    co_await onWorker(std::move(write));
    co_return folder;
}

QCoro::Task<CreatedProject> createProject(QString name, QString description, StatusHandler status,
                                          Postgres::CreatedbLookup createdbLookup)
{
    // Refused before the model requests are paid for and waited on.
    std::function<void()> check = [&name] {
        newServerFolder(name);
        checkPathsFit(projectFolder(name), projectFiles(name, {}));
    };
    co_await onWorker(std::move(check));

    co_await status(QStringLiteral("Generating Technical Architecture Spec..."));
    const QString architecture = co_await generateArchitectureSpec(description);

    co_await status(QStringLiteral("Designing Database Models..."));
    const ModelListRequest design = co_await designModels(architecture, status);

    co_await status(QStringLiteral("Scaffolding Project & Writing Code..."));
    // Whatever fails from here on takes the run's folder with it.
    MadeFolder made;
    const QUrl folder = co_await scaffold(name, design.models, design.relations, status, made);

    co_await status(QStringLiteral("Building routes and app logic..."));
    co_await writeControllers(folder, design.models, design.relations);
    std::optional<QString> notice;
    std::function<void()> makeDatabase = [&] {
        // The database is a convenience: without it the package is still whole.
        try {
            const QUrl createdb = Postgres::findCreatedb(createdbLookup);
            const Postgres::CreatedDatabase database = Postgres::createDatabase(name, createdb, folder);
            if (database.taken) {
                // The configure file named the taken one.
                writePackageFile(folder, QStringLiteral("Sources/App/Configure.swift"),
                                 configureSource(name, design.models, database.base));
                notice = QStringLiteral("A database named %1 exists already, so this project has one of its own: %2.")
                             .arg(*database.taken, database.name);
                Console::line(QStringLiteral("\u2139\ufe0f ") + *notice);
            }
        } catch (const std::exception &error) {
            const QString reason = databaseFailure(error);
            Console::line(QStringLiteral("Couldn't resolve and create the createdb exe and postgres db, respectively."));
            Console::line(reason);
            notice = QStringLiteral("The project was created, but its database was not: ") + reason;
        }
    };
    co_await onWorker(std::move(makeDatabase));

    co_await status(QStringLiteral("Finalizing project..."));
    const QUrl package = co_await writeReadme(name, architecture);
    made.keep();
    co_return CreatedProject{package, notice};
}

} // namespace doveraz::Create::Vapor
