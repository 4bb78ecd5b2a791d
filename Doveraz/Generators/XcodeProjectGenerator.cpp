/*
 * Reads a YAML project file, checks it strictly and turns it into an .xcodeproj folder. Control
 * passes through three objects: the generator checks the version and loads the file, the
 * description it returns holds the parsed project and makes the file texts for one folder and
 * user, and the result of that writes them to a path. Reading goes from bytes through libyaml's
 * node tree to a plain project value, so later steps don't need the tree. Faults found here are
 * thrown as XcodeProjectGeneratorError, whose kind tells reading, format and writing apart.
 */
#include "Doveraz/Generators/XcodeProjectGenerator.h"

#include "Doveraz/Generators/PbxprojProject.h"
#include "Doveraz/Generators/XcodeProjectGeneratorError.h"
#include "Platform/Foundation/FileSystemError.h"
#include "Platform/Foundation/TextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamWriter>

#include <yaml.h>

#include <algorithm>
#include <initializer_list>

namespace doveraz {

namespace {

// Compared as a whole string in loadSpecification(), so "2.35" does not count as this version.
const QString generatorVersion = QStringLiteral("2.35.0");

using Kind = XcodeProjectGeneratorError::Kind;

// One libyaml document of the project file, freed when it goes.
class YamlDocument
{
public:
    YamlDocument() = default;
    ~YamlDocument()
    {
        if (m_loaded)
            yaml_document_delete(&m_document);
    }
    YamlDocument(const YamlDocument &) = delete;
    YamlDocument &operator=(const YamlDocument &) = delete;

    // False with the parser's problem set when the text is not YAML.
    bool load(yaml_parser_t &parser)
    {
        // On failure libyaml frees what it built itself.
        m_loaded = yaml_parser_load(&parser, &m_document) != 0;
        return m_loaded;
    }
    // Null when the stream held no further document, which is a successful load and not an error.
    // Node pointers lead into the document's own storage, so they are good only while this object
    // lives.
    yaml_node_t *root() { return yaml_document_get_root_node(&m_document); }
    yaml_node_t *node(int index) { return yaml_document_get_node(&m_document, index); }

private:
    yaml_document_t m_document{};
    bool m_loaded = false;
};

// Owns one libyaml parser. The constructor does not throw when the set-up fails, so ready() has to
// be asked before parser() is used; the destructor frees only a parser that was set up.
class YamlParser
{
public:
    YamlParser() { m_ready = yaml_parser_initialize(&m_parser) != 0; }
    ~YamlParser()
    {
        if (m_ready)
            yaml_parser_delete(&m_parser);
    }
    YamlParser(const YamlParser &) = delete;
    YamlParser &operator=(const YamlParser &) = delete;

    bool ready() const { return m_ready; }
    yaml_parser_t &parser() { return m_parser; }

private:
    yaml_parser_t m_parser{};
    bool m_ready = false;
};

// Reads the one shape of project file we generate from: every key is known,
// every value has its expected kind, and anything else is refused by its key
// path so the user sees what the generator would otherwise have ignored.
class ProjectFileReader
{
public:
    // Keeps a reference to the document, which must outlive the reader; the path serves the error
    // messages only.
    ProjectFileReader(YamlDocument &document, QString path)
        : m_document(document)
        , m_path(std::move(path))
    {
    }

    // Stops at the first fault by throwing, so a project that is returned has passed every check.
    // Each mapping has its keys checked before its values are read, so an unknown key is reported
    // ahead of a missing or wrong value beside it.
    PbxprojProject read()
    {
        yaml_node_t *root = m_document.root();
        if (!root)
            fail(QStringLiteral("The project file %1 is empty.").arg(m_path));
        PbxprojProject project;
        const auto top = mapping(root, QString(), {"name", "options", "targets"});

        project.name = requiredText(top, QString(), QStringLiteral("name"));
        checkPathComponent(project.name, QStringLiteral("name"), root);
        if (yaml_node_t *options = value(top, QStringLiteral("options"))) {
            const auto entries = mapping(options, QStringLiteral("options"), {"bundleIdPrefix"});
            // An absent prefix leaves the project's default, but a prefix that is present and
            // empty is refused by requiredText().
            if (value(entries, QStringLiteral("bundleIdPrefix")))
                project.bundleIdPrefix = requiredText(entries, QStringLiteral("options"), QStringLiteral("bundleIdPrefix"));
        }

        yaml_node_t *targetsNode = value(top, QStringLiteral("targets"));
        if (!targetsNode)
            missing(QStringLiteral("targets"), root);
        const auto targets = mapping(targetsNode, QStringLiteral("targets"), {});
        // This refuses an empty mapping too, so front() below has an entry to return.
        if (targets.size() != 1)
            fail(QStringLiteral("The project file %1 must describe exactly one target (line %2).")
                     .arg(m_path)
                     .arg(line(targetsNode)));
        project.targetName = targets.front().first;
        checkPathComponent(project.targetName, QStringLiteral("targets"), targetsNode);
        readTarget(project, targets.front().second, QStringLiteral("targets.") + project.targetName);
        return project;
    }

private:
    using Entries = std::vector<std::pair<QString, yaml_node_t *>>;

    // Fills the target's part of project. keyPath is the prefix for messages: for a target "App"
    // it is "targets.App", and a bad setting is then reported as
    // "targets.App.settings.base.<key>".
    void readTarget(PbxprojProject &project, yaml_node_t *node, const QString &keyPath)
    {
        const auto target = mapping(node, keyPath, {"type", "platform", "deploymentTarget", "sources", "settings"});
        const QString type = requiredText(target, keyPath, QStringLiteral("type"));
        if (type != QLatin1String("application"))
            invalid(keyPath + QLatin1String(".type"), QStringLiteral("only \"application\" is supported"), node);
        const QString platform = requiredText(target, keyPath, QStringLiteral("platform"));
        if (platform != QLatin1String("iOS"))
            invalid(keyPath + QLatin1String(".platform"), QStringLiteral("only \"iOS\" is supported"), node);
        if (yaml_node_t *deployment = value(target, QStringLiteral("deploymentTarget"))) {
            static const QRegularExpression version(QStringLiteral("^[0-9]+(\\.[0-9]+){0,2}$"));
            project.deploymentTarget = requiredText(target, keyPath, QStringLiteral("deploymentTarget"));
            if (!version.match(project.deploymentTarget).hasMatch())
                invalid(keyPath + QLatin1String(".deploymentTarget"), QStringLiteral("it is not a version such as 17.0"),
                        deployment);
        }

        yaml_node_t *sources = value(target, QStringLiteral("sources"));
        if (!sources)
            missing(keyPath + QLatin1String(".sources"), node);
        const QString sourcesPath = keyPath + QLatin1String(".sources");
        // Both "sources: App" and "sources: [App]" are taken. A list item that is itself a mapping
        // is refused by text().
        if (sources->type == YAML_SEQUENCE_NODE) {
            for (yaml_node_item_t *item = sources->data.sequence.items.start; item < sources->data.sequence.items.top; ++item)
                project.sources.append(text(m_document.node(*item), sourcesPath));
        } else {
            project.sources.append(text(sources, sourcesPath));
        }
        // Only an empty list gets here with no entries, since the single-value branch adds one; an
        // item written as "~" reads as empty text and is caught by the loop below.
        if (project.sources.isEmpty())
            invalid(sourcesPath, QStringLiteral("it names no source path"), sources);
        for (const QString &path : std::as_const(project.sources))
            if (path.isEmpty() || QDir::isAbsolutePath(path))
                invalid(sourcesPath, QStringLiteral("source paths are relative to the project folder"), sources);

        if (yaml_node_t *settings = value(target, QStringLiteral("settings"))) {
            const QString settingsPath = keyPath + QLatin1String(".settings");
            const auto groups = mapping(settings, settingsPath, {"base"});
            if (yaml_node_t *base = value(groups, QStringLiteral("base"))) {
                // Plain names only: a conditional one such as "KEY[sdk=x]" is refused because of
                // its bracket.
                static const QRegularExpression settingName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
                const QString basePath = settingsPath + QLatin1String(".base");
                for (const auto &[key, setting] : mapping(base, basePath, {})) {
                    if (!settingName.match(key).hasMatch())
                        invalid(basePath + QLatin1Char('.') + key, QStringLiteral("it is not a build setting name"), base);
                    // Read with text() and not requiredText(), so a setting with no value is kept
                    // as an empty one. Settings are added in file order.
                    project.settings.emplace_back(key, text(setting, basePath + QLatin1Char('.') + key));
                }
            }
        }
    }

    // The entries of a mapping in file order, each key once, every key one of
    // allowed (an empty list allows any: the keys are names).
    Entries mapping(yaml_node_t *node, const QString &keyPath, std::initializer_list<const char *> allowed)
    {
        if (node->type != YAML_MAPPING_NODE)
            invalid(keyPath.isEmpty() ? QStringLiteral("(top level)") : keyPath, QStringLiteral("it must be a mapping"), node);
        Entries entries;
        // The pairs hold node numbers, not pointers, so each key and value is looked up in the
        // document.
        for (yaml_node_pair_t *pair = node->data.mapping.pairs.start; pair < node->data.mapping.pairs.top; ++pair) {
            yaml_node_t *keyNode = m_document.node(pair->key);
            const QString key = text(keyNode, keyPath);
            const QString fullKey = keyPath.isEmpty() ? key : keyPath + QLatin1Char('.') + key;
            if (allowed.size() > 0
                && std::none_of(allowed.begin(), allowed.end(), [&](const char *k) { return key == QLatin1String(k); }))
                fail(QStringLiteral("Unknown key \"%1\" in %2 (line %3).").arg(fullKey, m_path).arg(line(keyNode)));
            // libyaml lets repeated keys through, and value() would quietly take the first of
            // them.
            if (std::any_of(entries.begin(), entries.end(), [&](const auto &e) { return e.first == key; }))
                fail(QStringLiteral("Duplicate key \"%1\" in %2 (line %3).").arg(fullKey, m_path).arg(line(keyNode)));
            entries.emplace_back(key, m_document.node(pair->value));
        }
        return entries;
    }

    // Null means the key is absent. A key written without a value still gives a node, so callers
    // can tell missing from empty.
    static yaml_node_t *value(const Entries &entries, const QString &key)
    {
        for (const auto &[k, v] : entries)
            if (k == key)
                return v;
        return nullptr;
    }

    // A scalar's text; a plain null ("", "~", "null") reads as empty.
    QString text(yaml_node_t *node, const QString &keyPath)
    {
        if (node->type != YAML_SCALAR_NODE)
            invalid(keyPath, QStringLiteral("it must be a text value"), node);
        const QString value = QString::fromUtf8(reinterpret_cast<const char *>(node->data.scalar.value),
                                                qsizetype(node->data.scalar.length));
        // Only a plain scalar can be null; the quoted "null" stays text. A project called "Null"
        // therefore has to be quoted in the file, as projectYaml() does.
        if (node->data.scalar.style == YAML_PLAIN_SCALAR_STYLE
            && (value == QLatin1String("~") || value.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0))
            return QString();
        return value;
    }

    // Absent and empty get separate messages. The one for an absent key carries no line, as there
    // is no node to take it from.
    QString requiredText(const Entries &entries, const QString &parentPath, const QString &key)
    {
        const QString keyPath = parentPath.isEmpty() ? key : parentPath + QLatin1Char('.') + key;
        yaml_node_t *node = value(entries, key);
        if (!node)
            missing(keyPath, nullptr);
        const QString result = text(node, keyPath);
        if (result.isEmpty())
            invalid(keyPath, QStringLiteral("it is empty"), node);
        return result;
    }

    // Names that become file names (<name>.xcodeproj, <target>.app) stay one
    // path component, so no name can lead a write elsewhere.
    void checkPathComponent(const QString &name, const QString &keyPath, yaml_node_t *node)
    {
        // The project name has already passed requiredText(), but the target name is a mapping key
        // and may be empty here, for example when it is written as "~".
        if (name.isEmpty())
            invalid(keyPath, QStringLiteral("it is empty"), node);
        if (name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
            invalid(keyPath, QStringLiteral("\"%1\" must not hold \"/\"").arg(name), node);
    }

    // libyaml counts lines from 0 and the messages count from 1; 0 stands for no node.
    static qulonglong line(const yaml_node_t *node) { return node ? qulonglong(node->start_mark.line) + 1 : 0; }

    [[noreturn]] void missing(const QString &keyPath, const yaml_node_t *parent)
    {
        fail(parent ? QStringLiteral("Missing key \"%1\" in %2 (line %3).").arg(keyPath, m_path).arg(line(parent))
                    : QStringLiteral("Missing key \"%1\" in %2.").arg(keyPath, m_path));
    }

    [[noreturn]] void invalid(const QString &keyPath, const QString &why, const yaml_node_t *node)
    {
        fail(QStringLiteral("Invalid value for \"%1\" in %2 (line %3): %4.").arg(keyPath, m_path).arg(line(node)).arg(why));
    }

    // Every refusal by the reader ends here. Because it never returns, callers go on to use a
    // pointer after their null check without an else branch.
    [[noreturn]] void fail(const QString &message) { throw XcodeProjectGeneratorError(Kind::invalidProjectFile, message); }

    YamlDocument &m_document;
    QString m_path;
};

// Loads the first document, reads the project from it, then loads once more to make sure nothing
// follows. A fault in the first document's shape is therefore reported before a syntax error
// further down the file.
PbxprojProject readProjectFile(const QString &path)
{
    QByteArray bytes;
    try {
        bytes = readFileContents(path);
    } catch (const FileSystemError &error) {
        throw XcodeProjectGeneratorError(Kind::unreadableProjectFile,
                                         QStringLiteral("Could not read the project file %1: %2")
                                             .arg(path, error.description()));
    }

    YamlParser parser;
    if (!parser.ready())
        throw XcodeProjectGeneratorError(Kind::unreadableProjectFile, QStringLiteral("Could not start the YAML reader."));
    // The parser keeps a pointer to these bytes and does not copy them, so the array has to live
    // until the last load.
    yaml_parser_set_input_string(&parser.parser(), reinterpret_cast<const unsigned char *>(bytes.constData()),
                                 size_t(bytes.size()));
    // Reads the problem out of the parser when called, so it is used directly after a failed load.
    // Line and column are raised by 1 from libyaml's zero-based marks.
    const auto syntaxError = [&] {
        const yaml_parser_t &p = parser.parser();
        return XcodeProjectGeneratorError(Kind::invalidProjectFile,
                                          QStringLiteral("The project file %1 is not valid YAML (line %2, column %3): %4.")
                                              .arg(path)
                                              .arg(qulonglong(p.problem_mark.line) + 1)
                                              .arg(qulonglong(p.problem_mark.column) + 1)
                                              .arg(QString::fromUtf8(p.problem ? p.problem : "unknown problem")));
    };
    YamlDocument document;
    if (!document.load(parser.parser()))
        throw syntaxError();
    PbxprojProject project = ProjectFileReader(document, path).read();
    // At the end of the stream this load succeeds with no root. A second "---" gives a root even
    // with nothing after it, so such a file is refused.
    YamlDocument next;
    if (!next.load(parser.parser()))
        throw syntaxError();
    if (next.root())
        throw XcodeProjectGeneratorError(Kind::invalidProjectFile,
                                         QStringLiteral("The project file %1 holds more than one document.").arg(path));
    return project;
}

// The user's scheme list, so the project opens with its one scheme listed.
QByteArray schemeManagement(const QString &targetName)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    // A negative indent means tabs, here one for each level.
    xml.setAutoFormattingIndent(-1);
    xml.writeStartDocument();
    xml.writeDTD(QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"));
    xml.writeStartElement(QStringLiteral("plist"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    xml.writeStartElement(QStringLiteral("dict"));
    xml.writeTextElement(QStringLiteral("key"), QStringLiteral("SchemeUserState"));
    xml.writeStartElement(QStringLiteral("dict"));
    // The writer escapes the name, so a target "A&B" comes out as "A&amp;B.xcscheme".
    xml.writeTextElement(QStringLiteral("key"), targetName + QLatin1String(".xcscheme"));
    xml.writeStartElement(QStringLiteral("dict"));
    xml.writeTextElement(QStringLiteral("key"), QStringLiteral("orderHint"));
    xml.writeTextElement(QStringLiteral("integer"), QStringLiteral("0"));
    // These close the three dict elements; writeEndDocument() closes the plist element that is
    // still open.
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

[[noreturn]] void writeFailed(const QString &message)
{
    throw XcodeProjectGeneratorError(Kind::writeFailed, message);
}

// Creates missing parent folders and replaces the file's content. Throws on any failure, so a
// caller that goes on has its bytes handed to the system.
void writeFile(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        writeFailed(QStringLiteral("Could not create the folder %1.").arg(QFileInfo(path).absolutePath()));
    QFile file(path);
    // A full disk can show as a short write or only when the buffer is flushed, so both are
    // checked, and the error is asked for again after closing.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        writeFailed(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    file.close();
    if (file.error() != QFileDevice::NoError)
        writeFailed(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
}

class GeneratedXcodeProject final : public XcodeProjectGenerator::GeneratedProject
{
public:
    GeneratedXcodeProject(QByteArray pbxproj, QString userName, QByteArray userSchemes)
        : m_pbxproj(std::move(pbxproj))
        , m_userName(std::move(userName))
        , m_userSchemes(std::move(userSchemes))
    {
    }

    // The new project is written in full before it takes the old one's place,
    // so a failed write leaves the old project as it was.
    void write(const QString &xcodeprojPath) const override
    {
        const QFileInfo target(xcodeprojPath);
        // "App.xcodeproj" passes; ".xcodeproj" has no base name and is refused.
        if (target.suffix() != QLatin1String("xcodeproj") || target.completeBaseName().isEmpty())
            writeFailed(QStringLiteral("%1 is not an .xcodeproj path.").arg(xcodeprojPath));
        const QString parent = target.absolutePath();
        if (!QDir().mkpath(parent))
            writeFailed(QStringLiteral("Could not create the folder %1.").arg(parent));

        // The new project is made inside a hidden holder beside the target (its
        // own folder by mkdir, so it gets the usual permissions, not the
        // holder's private ones); the old project moves into the holder and
        // goes with it.
        QTemporaryDir holder(parent + QLatin1String("/.") + target.fileName() + QLatin1String("-XXXXXX"));
        if (!holder.isValid())
            writeFailed(QStringLiteral("Could not write in %1: %2").arg(parent, holder.errorString()));
        const QString staging = holder.filePath(target.fileName());
        if (!QDir().mkdir(staging))
            writeFailed(QStringLiteral("Could not create the folder %1.").arg(staging));
        // From here on a throw leaves the target untouched, and the holder's destructor removes
        // the half-made project.
        writeFile(staging + QLatin1String("/project.pbxproj"), m_pbxproj);
        // For the user "dev" the folder is xcuserdata/dev.xcuserdatad/xcschemes; writeFile()
        // creates the levels in between.
        writeFile(staging + QStringLiteral("/xcuserdata/%1.xcuserdatad/xcschemes/xcschememanagement.plist").arg(m_userName),
                  m_userSchemes);

        const QString path = target.absoluteFilePath();
        // This cannot clash with the staging folder beside it, whose name ends in ".xcodeproj".
        const QString previous = holder.filePath(QStringLiteral("previous"));
        bool movedAside = false;
        // The link test comes first because exists() follows links: one whose destination is gone
        // counts as not existing and would otherwise be left in the way of the rename.
        if (target.isSymLink() || (target.exists() && !target.isDir())) {
            // A link is replaced, never followed: what it points at is not ours.
            if (!QFile::remove(path))
                writeFailed(QStringLiteral("Could not replace %1.").arg(path));
        } else if (target.exists()) {
            if (!QDir().rename(path, previous))
                writeFailed(QStringLiteral("Could not replace %1.").arg(path));
            movedAside = true;
        }
        // The holder lies in the target's own parent folder, so this moves the finished folder by
        // name instead of copying its files.
        if (!QDir().rename(staging, path)) {
            if (movedAside && !QDir().rename(previous, path)) {
                // Putting the old project back has failed too, so the holder has its only copy;
                // without this line the destructor would delete it.
                holder.setAutoRemove(false);
                writeFailed(QStringLiteral("Could not move the new project to %1; the old one is kept in %2.")
                                .arg(path, previous));
            }
            writeFailed(QStringLiteral("Could not move the new project to %1.").arg(path));
        }
    }

private:
    QByteArray m_pbxproj;
    QString m_userName;
    QByteArray m_userSchemes;
};

class LoadedProjectDescription final : public XcodeProjectGenerator::ProjectDescription
{
public:
    explicit LoadedProjectDescription(PbxprojProject project)
        : m_project(std::move(project))
    {
    }

    QString name() const override { return m_project.name; }

    std::unique_ptr<XcodeProjectGenerator::GeneratedProject> generate(const QString &projectFolderPath,
                                                                      const QString &userName) const override
    {
        // The user name names the user's data folder inside the project.
        if (userName.isEmpty() || userName.contains(QLatin1Char('/')) || userName == QLatin1String(".")
            || userName == QLatin1String(".."))
            throw XcodeProjectGeneratorError(Kind::invalidProjectFile,
                                             QStringLiteral("\"%1\" is not a user name.").arg(userName));
        // Tested before the project text is made, so a wrong folder gets its own kind of error.
        if (!QFileInfo(projectFolderPath).isDir())
            throw XcodeProjectGeneratorError(Kind::missingSources,
                                             QStringLiteral("The project folder %1 does not exist.").arg(projectFolderPath));
        // The result holds both texts in memory and its write() is const, so the same result can
        // be written to more than one path.
        return std::make_unique<GeneratedXcodeProject>(m_project.pbxprojText(projectFolderPath), userName,
                                                       schemeManagement(m_project.targetName));
    }

private:
    PbxprojProject m_project;
};

class YamlXcodeProjectGenerator final : public XcodeProjectGenerator
{
public:
    std::unique_ptr<ProjectDescription> loadSpecification(const QString &specPath, const QString &version) const override
    {
        // The version is checked before the file is opened, so a mismatch is reported even when
        // the file is missing or broken.
        if (version != generatorVersion)
            throw XcodeProjectGeneratorError(Kind::unsupportedVersion,
                                             QStringLiteral("Unsupported project generator version \"%1\": this generator is version %2.")
                                                 .arg(version, generatorVersion));
        return std::make_unique<LoadedProjectDescription>(readProjectFile(specPath));
    }
};

} // namespace

// The generator has no state of its own, and the descriptions it returns don't refer back to it,
// so they may outlive it.
std::unique_ptr<XcodeProjectGenerator> makeXcodeProjectGenerator()
{
    return std::make_unique<YamlXcodeProjectGenerator>();
}

} // namespace doveraz
