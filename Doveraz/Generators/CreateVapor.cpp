/*
 * Builds the text of a Vapor server package from templates and generated models, and writes it
 * below a package folder. The source functions fill template placeholders and return text, while
 * the writers send that text through writePackageFile. Model names have to pass checkModelNames
 * first, because the later steps put them into paths and Swift code without checking again.
 * capitalizedName gives the spelling that files, types and registrations share, and modelKey the
 * looser one that ties relations to models.
 */
#include "Doveraz/Generators/CreateVapor.h"
#include "Doveraz/Generators/SwiftIdentifier.h"

#include "Doveraz/Generators/Create.h"
#include "Doveraz/Generators/CreateUtilitiesError.h"
#include "Doveraz/Generators/TemplateText.h"
#include "Platform/Foundation/AtomicWrite.h"
#include "Platform/Foundation/DocumentsFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace doveraz::Create {

QString snakeCase(const QString &text)
{
    static const QRegularExpression acronymBeforeWord(QStringLiteral("([A-Z]+)([A-Z][a-z]|[0-9])"));
    static const QRegularExpression lowerBeforeUpperOrDigit(QStringLiteral("([a-z])([A-Z]|[0-9])"));
    static const QRegularExpression digitBeforeUpper(QStringLiteral("([0-9])([A-Z])"));
    if (!acronymBeforeWord.isValid() || !lowerBeforeUpperOrDigit.isValid() || !digitBeforeUpper.isValid())
        return text.toLower();
    const QString joined = QStringLiteral("\\1_\\2");
    // The patterns depend on case, so lower-casing waits until the end. "XMLParser" is split by
    // the first pattern into "XML_Parser"; "User2FA" becomes "User_2FA" by the second and
    // "User_2_FA" by the third.
    QString result = text;
    result.replace(acronymBeforeWord, joined);
    result.replace(lowerBeforeUpperOrDigit, joined);
    result.replace(digitBeforeUpper, joined);
    return result.toLower();
}

} // namespace doveraz::Create

namespace doveraz::Create::Vapor {

namespace {

QString serverTemplate(const char *file)
{
    return templateText(QStringLiteral(":/templates/server/") + QLatin1String(file));
}

// Letters, digits after the first and underscores of the Basic Multilingual
// Plane, each one Swift takes in an identifier.
bool isSwiftIdentifier(const QString &name)
{
    // A lone underscore is Swift's wildcard and cannot name a type.
    if (name.isEmpty() || name == QLatin1String("_"))
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        const bool start = (c.isLetter() || c == QLatin1Char('_')) && isSwiftIdentifierHead(c.unicode());
        const bool later = i > 0 && c.isDigit() && isSwiftIdentifierCharacter(c.unicode());
        if (!(start || later) || c.isSurrogate())
            return false;
    }
    return true;
}

QString inFolder(const QUrl &folder, const QString &relativePath)
{
    // filePath returns an absolute path unchanged, so relativePath must be relative or the result
    // lies outside the folder.
    return QDir(folder.toLocalFile()).filePath(relativePath);
}

} // namespace

void writePackageFile(const QUrl &folder, const QString &relativePath, const QString &text)
{
    const QString path = inFolder(folder, relativePath);
    const QString parent = QFileInfo(path).absolutePath();
    if (!QFileInfo(parent).isDir())
        createFolder(QUrl::fromLocalFile(parent), true);
    writeFileAtomically(path, text.toUtf8());
}

QString capitalizedName(const QString &name)
{
    if (name.isEmpty())
        return name;
    return name.left(1).toUpper() + name.mid(1);
}

QString modelKey(const QString &name)
{
    const QString last = name.section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // Only the last extension goes, so "Models/Blog.Post.swift" gives "blog.post". A dot in first
    // place is no extension: ".swift" stays whole.
    return (dot > 0 ? last.left(dot) : last).toLower();
}

void checkModelNames(const QStringList &names)
{
    QSet<QString> seen;
    for (const QString &name : names) {
        if (!isSwiftIdentifier(name))
            throw CreateUtilitiesError(2, QStringLiteral("Invalid model name in the data model: ") + name);
        // Duplicates are looked for in the capitalised form because that names the files: "post"
        // and "Post" would both be written to Models/Post.swift, the second over the first.
        const QString type = capitalizedName(name);
        if (seen.contains(type))
            throw CreateUtilitiesError(2, QStringLiteral("Two models of the data model are both named %1.").arg(type));
        seen.insert(type);
    }
}

bool isRelationSource(const QString &modelName, const Relations &relations)
{
    const QString key = modelKey(modelName);
    for (const AutogenRelationStruct &relation : relations) {
        // Only the starting side counts: with a single relation from Post to Comment, Post gets a
        // controller and Comment none.
        if (modelKey(relation.fromModel) == key)
            return true;
    }
    return false;
}

QString packageSource(const QString &name)
{
    // The name lands inside a Swift string literal, where an unescaped quote would end the literal
    // early.
    return splice(serverTemplate("Package.swift"), {{QStringLiteral("name"), swiftStringEscaped(name.trimmed())}});
}

QString configureSource(const QString &name, const GeneratedModels &models, const std::optional<QString> &databaseBase)
{
    // The base has to be the one the database was really made with: "blog_2" gives "blog_2_db" and
    // "blog_2_test_db". The fallback throws for a blank name.
    const QString base = databaseBase ? *databaseBase : Postgres::databaseBaseName(name);
    QString migrations;
    // Fluent runs migrations in the order they are added, which is the order of the models here.
    // Each model's migration source is written verbatim, so it must itself declare the type named
    // here, for example PostMigration_V0_0_1.
    for (const GeneratedModel &model : models)
        migrations += QStringLiteral("app.migrations.add(%1Migration_V0_0_1())\n\t").arg(capitalizedName(model.name));
    return splice(serverTemplate("Configure.swift"),
                  {{QStringLiteral("testDatabase"), swiftStringEscaped(base + QStringLiteral("_test_db"))},
                   {QStringLiteral("database"), swiftStringEscaped(base + QStringLiteral("_db"))},
                   {QStringLiteral("migrations"), migrations}});
}

QString routesSource(const GeneratedModels &models, const Relations &relations)
{
    QString registrations;
    for (const GeneratedModel &model : models) {
        // A route may only be registered for a model that gets a controller, or the package would
        // refer to a type it lacks and not compile.
        if (isRelationSource(model.name, relations))
            registrations += QStringLiteral("try app.register(collection: %1Controller())\n\t").arg(capitalizedName(model.name));
    }
    return splice(serverTemplate("Routes.swift"), {{QStringLiteral("registrations"), registrations}});
}

// The two placeholders take different forms of one name: "blogPost" gives "blog_post" and
// "BlogPost".
QString controllerSource(const QString &name)
{
    // One spelling for the structure here and its registration in the routes file.
    return splice(serverTemplate("Controller.swift"),
                  {{QStringLiteral("snakeName"), snakeCase(name)}, {QStringLiteral("Name"), capitalizedName(name)}});
}

void writeProjectFiles(const QString &name, const QUrl &folder, const GeneratedModels &models,
                       const Relations &relations)
{
    // Parents stand before their subfolders. Folders that receive no file here, such as Public and
    // Resources, are made as well.
    for (const char *sub : {"Public", "Resources", "Sources", "Tests", "Sources/App", "Sources/App/Controllers",
                            "Sources/App/Migrations", "Sources/App/Models", "Tests/AppTests"})
        createFolder(QUrl::fromLocalFile(inFolder(folder, QLatin1String(sub))), true);
    writePackageFile(folder, QStringLiteral("Package.swift"), packageSource(name));
    writePackageFile(folder, QStringLiteral("docker-compose.swift"), serverTemplate("docker-compose.swift"));
    writePackageFile(folder, QStringLiteral("Dockerfile"), serverTemplate("Dockerfile"));
    writePackageFile(folder, QStringLiteral("Sources/App/EntryPoint.swift"), serverTemplate("EntryPoint.swift"));
    // No database base is passed, so this text names the database derived from the project name. A
    // run whose database got another base needs the file written again with that base.
    writePackageFile(folder, QStringLiteral("Sources/App/Configure.swift"), configureSource(name, models));
    writePackageFile(folder, QStringLiteral("Sources/App/Routes.swift"), routesSource(models, relations));
    // The manifest's test target needs its folder and a source in it.
    writePackageFile(folder, QStringLiteral("Tests/AppTests/AppTests.swift"), serverTemplate("AppTests.swift"));
}

void writeModelFiles(const GeneratedModels &models, const QUrl &folder)
{
    for (const GeneratedModel &model : models) {
        const QString type = capitalizedName(model.name);
        writePackageFile(folder, QStringLiteral("Sources/App/Models/%1.swift").arg(type), model.fullVaporModelSource);
        writePackageFile(folder, QStringLiteral("Sources/App/Migrations/%1Migration.swift").arg(type),
                         model.fullVaporMigrationSource);
    }
}

QStringList projectFiles(const QString &name, const GeneratedModels &models)
{
    // Paths are relative to the project folder, so package files carry this prefix. It must match
    // the folder name serverFolderURL builds.
    const QString package = name.trimmed() + QStringLiteral("-vapor/");
    QStringList files{QStringLiteral("vederuv-avozir.json")};
    for (const char *file : {"Package.swift", "docker-compose.swift", "Dockerfile", "README.md",
                             "Sources/App/EntryPoint.swift", "Sources/App/Configure.swift", "Sources/App/Routes.swift",
                             "Tests/AppTests/AppTests.swift"})
        files.append(package + QLatin1String(file));
    for (const GeneratedModel &model : models) {
        const QString type = capitalizedName(model.name);
        files.append(package + QStringLiteral("Sources/App/Models/%1.swift").arg(type));
        files.append(package + QStringLiteral("Sources/App/Migrations/%1Migration.swift").arg(type));
        // Relations are not known here, so a controller is listed for every model and the list can
        // hold more files than a run writes.
        files.append(package + QStringLiteral("Sources/App/Controllers/%1Controller.swift").arg(type));
    }
    return files;
}

QUrl serverFolderURL(const QString &name)
{
    // The checked name is used for both folder levels, so they cannot differ in spelling.
    const QString trimmed = checkedProjectName(name);
    const QString project = projectFolder(trimmed);
    return QUrl::fromLocalFile(project + QLatin1Char('/') + trimmed + QStringLiteral("-vapor"));
}

} // namespace doveraz::Create::Vapor
