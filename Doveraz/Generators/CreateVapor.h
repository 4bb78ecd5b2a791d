#pragma once

#include "Doveraz/Generators/Create.h"
#include "Doveraz/Generators/CreatePostgres.h"
#include "Doveraz/LLM/AutogenRelationStruct.h"
#include "Doveraz/LLM/ModelListRequest.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace doveraz::Create {

// The snake-case form of a name: "BlogPost" gives "blog_post", "XMLParser"
// "xml_parser", "User2FA" "user_2_fa".
QString snakeCase(const QString &text);

} // namespace doveraz::Create

namespace doveraz::Create::Vapor {

using GeneratedModel = ModelListRequest::GeneratedModel;
using GeneratedModels = QList<ModelListRequest::GeneratedModel>;
using Relations = QList<AutogenRelationStruct>;

// Awaited on the GUI thread with each text the sheet is to show.
using StatusHandler = std::function<QCoro::Task<>(QString text)>;

// The name a generated model's files and types take: the first character
// upper-cased, the rest unchanged ("blogPost" gives "BlogPost").
QString capitalizedName(const QString &name);

// What relations match models by: the last path component without its
// extension, lower-cased ("Post.swift", "post" and "Post" share "post").
QString modelKey(const QString &name);

// Model names become file paths and Swift type names: each must be a Swift
// identifier, and no two may share a capitalised name. Throws
// CreateUtilitiesError 2 naming the first offender, before anything is written.
void checkModelNames(const QStringList &names);

// Whether a model gets a controller and a route registration: some relation
// starts from it.
bool isRelationSource(const QString &modelName, const Relations &relations);

// ---- the package's texts (no I/O) ----

// The manifest of the package named by the trimmed name, as its folder is.
QString packageSource(const QString &name);
// The databases are "<base>_db" and "<base>_test_db", the base the one
// createdb's database is made from: the name's (Postgres::databaseBaseName)
// unless the run had to give the project one of its own. Every name is
// escaped for its Swift literal.
QString configureSource(const QString &name, const GeneratedModels &models,
                        const std::optional<QString> &databaseBase = std::nullopt);
QString routesSource(const GeneratedModels &models, const Relations &relations);
// The controller template for a model: the structure <Name>Controller, as
// the routes file registers it.
QString controllerSource(const QString &name);

// ---- writers (blocking: call them on a worker) ----

// The folders and the boilerplate files of the package in folder, the test
// target's Tests/AppTests/AppTests.swift among them.
void writeProjectFiles(const QString &name, const QUrl &folder, const GeneratedModels &models,
                       const Relations &relations);
// Each model's model and migration source, verbatim.
void writeModelFiles(const GeneratedModels &models, const QUrl &folder);
// One file of the package (atomically, as UTF-8), its folder made when missing.
void writePackageFile(const QUrl &folder, const QString &relativePath, const QString &text);

// Every file a run writes below the project folder for a checked name, the
// configuration and each model's files and controller among them.
QStringList projectFiles(const QString &name, const GeneratedModels &models);

// Documents/<trimmed name>/<trimmed name>-vapor. CreateUtilitiesError 1 for a
// name that cannot be a folder or without a Documents folder.
QUrl serverFolderURL(const QString &name);

// ---- the pipeline ----
// A coroutine on the GUI thread: the model calls are awaited there, every
// file write and tool run goes to a worker. Stages run one after another,
// each announced through status first; while the data model streams, its
// fragments are the status, and fragments arriving later are dropped.

QCoro::Task<QString> generateArchitectureSpec(QString description);
QCoro::Task<ModelListRequest> designModels(QString architecture, StatusHandler onText);
// The configuration and the package folder (refused when the package folder
// already exists or a file would not fit, before anything is written), then
// the boilerplate, model and migration files. Returns the package folder;
// made is given what the run made: the project folder when it made that,
// else the package folder.
QCoro::Task<QUrl> scaffold(QString name, GeneratedModels models, Relations relations, StatusHandler status,
                           MadeFolder &made);
// One controller per relation source, each from one chat, the chats in turn.
QCoro::Task<> writeControllers(QUrl folder, GeneratedModels models, Relations relations);
QCoro::Task<QUrl> writeReadme(QString name, QString architecture);

// The whole run: returns the package folder. A name that cannot be a folder,
// whose files would not fit the file system, and a package folder that
// exists are refused before the first model request. A run that fails later
// removes what it made, so the same name can be tried again. The database is
// made with the createdb that lookup finds; its failure never fails the run:
// the console and the result's notice say why. When the name's database is
// there already (another project's), the project gets one of its own, which
// the configure file names and the notice tells.
QCoro::Task<CreatedProject> createProject(QString name, QString description, StatusHandler status,
                                          Postgres::CreatedbLookup createdbLookup = Postgres::CreatedbLookup::standard());

} // namespace doveraz::Create::Vapor
