/*
 * Lays out an iOS application project as project.pbxproj text. The target's settings are merged
 * first, because the INFOPLIST_FILE among them decides which file stays out of the build phases.
 * SourceLayout then walks the source paths into groups and file references, and leaves the ids of
 * the build files in two lists that the phases are made from, so the walk has to be finished
 * before the phases are added. Later objects take the ids returned for earlier ones, up to the
 * project object, which becomes the document's root.
 */
#include "Doveraz/Generators/PbxprojProject.h"

#include "Doveraz/Generators/PbxprojDocument.h"
#include "Doveraz/Generators/XcodeProjectGeneratorError.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace doveraz {

namespace {

// The phase a file joins; with none it is shown in the project but belongs to no build phase.
enum class BuildPhase { none, sources, resources };

struct FileType
{
    QString lastKnownFileType;
    BuildPhase phase;
};

// Picks the type and phase from the name and kind of the entry; the content is not read.
// Main.swift is compiled, Localizable.strings is a resource, and Bridge.h is just referenced.
FileType fileType(const QFileInfo &file)
{
    struct Row
    {
        const char *suffix;
        const char *type;
        BuildPhase phase;
    };
    static const Row rows[] = {
        {"swift", "sourcecode.swift", BuildPhase::sources},
        {"m", "sourcecode.c.objc", BuildPhase::sources},
        {"mm", "sourcecode.cpp.objcpp", BuildPhase::sources},
        {"c", "sourcecode.c.c", BuildPhase::sources},
        {"cpp", "sourcecode.cpp.cpp", BuildPhase::sources},
        {"h", "sourcecode.c.h", BuildPhase::none},
        {"entitlements", "text.plist.entitlements", BuildPhase::none},
        {"xcconfig", "text.xcconfig", BuildPhase::none},
        {"md", "net.daringfireball.markdown", BuildPhase::none},
        {"plist", "text.plist.xml", BuildPhase::resources},
        {"storyboard", "file.storyboard", BuildPhase::resources},
        {"xib", "file.xib", BuildPhase::resources},
        {"strings", "text.plist.strings", BuildPhase::resources},
        {"json", "text.json", BuildPhase::resources},
        {"png", "image.png", BuildPhase::resources},
        {"jpg", "image.jpeg", BuildPhase::resources},
        {"jpeg", "image.jpeg", BuildPhase::resources},
    };
    // Folders that reach here are asset catalogs, or links, which are
    // referenced as they are and never walked: a link may lead back up.
    if (file.isDir())
        return file.suffix() == QLatin1String("xcassets")
            ? FileType{QStringLiteral("folder.assetcatalog"), BuildPhase::resources}
            : FileType{QStringLiteral("folder"), BuildPhase::none};
    // Lower case lets Photo.PNG match the png row. QFileInfo::suffix is the part after the last
    // dot, so a.test.json counts as json.
    const QString suffix = file.suffix().toLower();
    for (const Row &row : rows)
        if (suffix == QLatin1String(row.suffix))
            return {QString::fromLatin1(row.type), row.phase};
    // A file with an unknown suffix, or none, still joins the resources, so a data file such as
    // model.bin goes into the application.
    return {QStringLiteral("file"), BuildPhase::resources};
}

// Chooses between walking a folder and referencing it as one item. isDir is also true for a link
// to a folder, hence the separate link test. The xcassets test must stay the same as the one in
// fileType, which counts on ordinary folders not reaching it.
bool isWalkedFolder(const QFileInfo &entry)
{
    return entry.isDir() && !entry.isSymLink() && entry.suffix() != QLatin1String("xcassets");
}

// For plain text, which the writer quotes where needed. Numbers and object ids must go through the
// overload below: as text, a number would be quoted and an id would lose its comment.
PbxprojEntry entry(const char *key, const QString &text)
{
    return {QString::fromLatin1(key), PbxprojValue::string(text)};
}

PbxprojEntry entry(const char *key, PbxprojValue value)
{
    return {QString::fromLatin1(key), std::move(value)};
}

// Keeps the order of the ids. The writer doesn't sort arrays, so this is the order of children,
// files and phases in the project.
std::vector<PbxprojValue> references(const QStringList &ids)
{
    std::vector<PbxprojValue> values;
    for (const QString &id : ids)
        values.push_back(PbxprojValue::reference(id));
    return values;
}

// The writer sorts these by key but does not merge equal ones, so the keys must be unique already.
// setSetting sees to that for the target's settings.
std::vector<PbxprojEntry> settingEntries(const std::vector<std::pair<QString, QString>> &settings)
{
    std::vector<PbxprojEntry> entries;
    for (const auto &[key, value] : settings)
        entries.push_back({key, PbxprojValue::string(value)});
    return entries;
}

// Later values of a key replace earlier ones.
void setSetting(std::vector<std::pair<QString, QString>> &settings, const QString &key, const QString &value)
{
    const auto found = std::find_if(settings.begin(), settings.end(), [&](const auto &s) { return s.first == key; });
    if (found != settings.end())
        found->second = value;
    else
        settings.emplace_back(key, value);
}

// Walks the source paths into groups and file references, and collects the
// build phases' members. Every file is referenced once, whichever source path
// reaches it first.
class SourceLayout
{
public:
    // The document is held by reference and must outlive the layout. infoPlistPath is compared
    // with cleaned relative paths, so it has to come in the same form, or empty for none.
    SourceLayout(PbxprojDocument &document, QString projectFolder, QString infoPlistPath)
        : m_document(document)
        , m_projectFolder(std::move(projectFolder))
        , m_infoPlistPath(std::move(infoPlistPath))
    {
    }

    // The group or file reference for one source path, or an empty id when
    // another source path already covers it.
    QString addSourcePath(const QString &path)
    {
        // Cleaning turns App/ and ./App into App, so different spellings of a path meet in the
        // same set entry.
        const QString relative = QDir::cleanPath(path);
        const QFileInfo info(QDir(m_projectFolder).filePath(relative));
        if (!info.exists())
            throw XcodeProjectGeneratorError(XcodeProjectGeneratorError::Kind::missingSources,
                                             QStringLiteral("The sources path \"%1\" does not exist in %2.")
                                                 .arg(path, m_projectFolder));
        // With sources App, App/Views the second is already covered and gives an empty id. In the
        // reverse order App/Views becomes a top-level group and the walk of App leaves it out. The
        // path is passed twice because a top-level entry is located from the project folder, not
        // from a parent group.
        if (isWalkedFolder(info))
            return m_groups.contains(relative) ? QString() : addGroup(info, relative, relative);
        return m_files.contains(relative) ? QString() : addFile(info, relative, relative);
    }

    // Filled in walk order with ids of build files, not of file references. Read them after the
    // last addSourcePath.
    QStringList sourceBuildFiles;
    QStringList resourceBuildFiles;

private:
    // Adds the folder and everything below it, depth first, and returns the group's id. relative
    // is the path from the project folder, used for roles and the sets. pathInParent is what gets
    // written: App/Views for a top-level group, but just Views inside the group App, because a
    // path with sourceTree <group> is resolved against the enclosing group.
    QString addGroup(const QFileInfo &folder, const QString &relative, const QString &pathInParent)
    {
        // Recorded so that a later source path, or a walk from a folder higher up, does not add
        // this folder again.
        m_groups.insert(relative);
        // Hidden entries too: a project named ".App" has its entry file
        // ".AppApp.swift". Only the folder settings Finder leaves in every
        // folder are no part of a project.
        QFileInfoList entries =
            QDir(folder.filePath()).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
        entries.removeIf([](const QFileInfo &entry) { return entry.fileName() == QLatin1String(".DS_Store"); });
        // The listing comes unsorted from the file system. Comparing names by code unit, not by
        // locale, gives the same order of children, and so the same bytes, on different machines.
        std::sort(entries.begin(), entries.end(),
                  [](const QFileInfo &a, const QFileInfo &b) { return a.fileName() < b.fileName(); });
        QStringList children;
        for (const QFileInfo &child : entries) {
            const QString childRelative = relative + QLatin1Char('/') + child.fileName();
            if (isWalkedFolder(child)) {
                if (!m_groups.contains(childRelative))
                    children.append(addGroup(child, childRelative, child.fileName()));
            } else if (!m_files.contains(childRelative)) {
                children.append(addFile(child, childRelative, child.fileName()));
            }
        }
        // Added after its children because it needs their ids. An empty folder still gets a group,
        // with an empty children list.
        return m_document.addObject(QStringLiteral("PBXGroup:source:") + relative, QStringLiteral("PBXGroup"),
                                    folder.fileName(),
                                    {entry("children", PbxprojValue::array(references(children))),
                                     entry("path", pathInParent), entry("sourceTree", QStringLiteral("<group>"))});
    }

    // Returns the id of the file reference, which is what a group lists as a child. A file with a
    // build phase also gets a build file, whose id goes into one of the public lists.
    QString addFile(const QFileInfo &file, const QString &relative, const QString &pathInParent)
    {
        m_files.insert(relative);
        const FileType type = fileType(file);
        // The role holds nothing but the relative path, so adding or removing other files leaves
        // this id as it is, short of a hash clash. The source part keeps it apart from the
        // product's reference.
        const QString id = m_document.addObject(QStringLiteral("PBXFileReference:source:") + relative,
                                                QStringLiteral("PBXFileReference"), file.fileName(),
                                                {entry("lastKnownFileType", type.lastKnownFileType),
                                                 entry("path", pathInParent),
                                                 entry("sourceTree", QStringLiteral("<group>"))});
        // The target's Info.plist is read by the build settings, never copied.
        const BuildPhase phase = relative == m_infoPlistPath ? BuildPhase::none : type.phase;
        // A phase lists PBXBuildFile objects that point to the reference, not the reference
        // itself. App/Main.swift gets a reference with the comment Main.swift and a build file
        // with the comment "Main.swift in Sources".
        if (phase != BuildPhase::none) {
            const QString phaseName = phase == BuildPhase::sources ? QStringLiteral("Sources") : QStringLiteral("Resources");
            const QString buildFile = m_document.addObject(
                QStringLiteral("PBXBuildFile:%1:%2").arg(phaseName, relative), QStringLiteral("PBXBuildFile"),
                file.fileName() + QLatin1String(" in ") + phaseName, {entry("fileRef", PbxprojValue::reference(id))});
            (phase == BuildPhase::sources ? sourceBuildFiles : resourceBuildFiles).append(buildFile);
        }
        return id;
    }

    PbxprojDocument &m_document;
    QString m_projectFolder;
    QString m_infoPlistPath;
    // Relative paths already placed, folders and files apart. Both sets last for the whole layout,
    // which is how one source path knows what another has covered.
    QSet<QString> m_groups;
    QSet<QString> m_files;
};

// Settings of the project level, which Xcode applies to a target where the target has no value of
// its own. Nothing merges the lists here, so a key must not stand in both the common part and a
// configuration's part.
std::vector<std::pair<QString, QString>> projectSettings(bool debug)
{
    std::vector<std::pair<QString, QString>> settings = {
        {QStringLiteral("ALWAYS_SEARCH_USER_PATHS"), QStringLiteral("NO")},
        {QStringLiteral("CLANG_ENABLE_MODULES"), QStringLiteral("YES")},
        {QStringLiteral("CLANG_ENABLE_OBJC_ARC"), QStringLiteral("YES")},
        {QStringLiteral("COPY_PHASE_STRIP"), QStringLiteral("NO")},
        {QStringLiteral("ENABLE_STRICT_OBJC_MSGSEND"), QStringLiteral("YES")},
        {QStringLiteral("SDKROOT"), QStringLiteral("iphoneos")},
    };
    // Debug favours quick builds and debugging: no optimization, and just the active architecture.
    if (debug) {
        settings.insert(settings.end(), {
            {QStringLiteral("DEBUG_INFORMATION_FORMAT"), QStringLiteral("dwarf")},
            {QStringLiteral("ENABLE_TESTABILITY"), QStringLiteral("YES")},
            {QStringLiteral("GCC_OPTIMIZATION_LEVEL"), QStringLiteral("0")},
            {QStringLiteral("ONLY_ACTIVE_ARCH"), QStringLiteral("YES")},
            {QStringLiteral("SWIFT_ACTIVE_COMPILATION_CONDITIONS"), QStringLiteral("DEBUG")},
            {QStringLiteral("SWIFT_OPTIMIZATION_LEVEL"), QStringLiteral("-Onone")},
        });
    } else {
        // Release optimizes whole modules and puts the debug information in a separate dSYM.
        settings.insert(settings.end(), {
            {QStringLiteral("DEBUG_INFORMATION_FORMAT"), QStringLiteral("dwarf-with-dsym")},
            {QStringLiteral("ENABLE_NS_ASSERTIONS"), QStringLiteral("NO")},
            {QStringLiteral("SWIFT_COMPILATION_MODE"), QStringLiteral("wholemodule")},
            {QStringLiteral("SWIFT_OPTIMIZATION_LEVEL"), QStringLiteral("-O")},
            {QStringLiteral("VALIDATE_PRODUCT"), QStringLiteral("YES")},
        });
    }
    return settings;
}

} // namespace

QByteArray PbxprojProject::pbxprojText(const QString &projectFolderPath) const
{
    // Values are laid down from weakest to strongest: these defaults, then the project's fields,
    // then its own settings. A SWIFT_VERSION of 5.9 in settings therefore replaces the 5.0 here,
    // and an explicit PRODUCT_BUNDLE_IDENTIFIER wins over the one built from the prefix.
    std::vector<std::pair<QString, QString>> targetSettings = {
        {QStringLiteral("CODE_SIGN_STYLE"), QStringLiteral("Automatic")},
        {QStringLiteral("LD_RUNPATH_SEARCH_PATHS"), QStringLiteral("$(inherited) @executable_path/Frameworks")},
        {QStringLiteral("PRODUCT_NAME"), QStringLiteral("$(TARGET_NAME)")},
        {QStringLiteral("SDKROOT"), QStringLiteral("iphoneos")},
        {QStringLiteral("SWIFT_VERSION"), QStringLiteral("5.0")},
    };
    if (!deploymentTarget.isEmpty())
        setSetting(targetSettings, QStringLiteral("IPHONEOS_DEPLOYMENT_TARGET"), deploymentTarget);
    // The prefix com.example and the target App give com.example.App.
    if (!bundleIdPrefix.isEmpty())
        setSetting(targetSettings, QStringLiteral("PRODUCT_BUNDLE_IDENTIFIER"), bundleIdPrefix + QLatin1Char('.') + targetName);
    for (const auto &[key, value] : settings)
        setSetting(targetSettings, key, value);

    // Looked up after the merge, since the value can come from nowhere but the project's own
    // settings. It is cleaned like the source paths, so ./App/Info.plist matches the walked file
    // App/Info.plist. To match, it must be relative to the project folder.
    QString infoPlistPath;
    for (const auto &[key, value] : targetSettings)
        if (key == QLatin1String("INFOPLIST_FILE"))
            infoPlistPath = QDir::cleanPath(value);

    PbxprojDocument document;
    SourceLayout layout(document, projectFolderPath, infoPlistPath);
    QStringList mainChildren;
    // The order of sources is the order in the main group, and it decides which of two overlapping
    // paths gets the files. Empty ids are paths already covered and must not be listed as
    // children.
    for (const QString &path : sources) {
        const QString id = layout.addSourcePath(path);
        if (!id.isEmpty())
            mainChildren.append(id);
    }

    // Suffix for the roles that belong to the target, as in PBXNativeTarget:App.
    const QString target = QStringLiteral(":") + targetName;
    const QString productName = targetName + QLatin1String(".app");
    // The product doesn't exist before a build, so its type is stated explicitly and its path is
    // resolved in the build products folder, not among the sources.
    const QString product = document.addObject(
        QStringLiteral("PBXFileReference:product") + target, QStringLiteral("PBXFileReference"), productName,
        {entry("explicitFileType", QStringLiteral("wrapper.application")), entry("includeInIndex", PbxprojValue::number(0)),
         entry("path", productName), entry("sourceTree", QStringLiteral("BUILT_PRODUCTS_DIR"))});
    // This group has a name but no path, because it stands for no folder on disk. It goes last in
    // the main group.
    const QString products = document.addObject(
        QStringLiteral("PBXGroup:products"), QStringLiteral("PBXGroup"), QStringLiteral("Products"),
        {entry("children", PbxprojValue::array(references({product}))), entry("name", QStringLiteral("Products")),
         entry("sourceTree", QStringLiteral("<group>"))});
    mainChildren.append(products);
    // Having no path, this group leaves its children's paths relative to the project folder. The
    // empty comment makes references to it show the bare id.
    const QString mainGroup = document.addObject(
        QStringLiteral("PBXGroup:main"), QStringLiteral("PBXGroup"), QString(),
        {entry("children", PbxprojValue::array(references(mainChildren))), entry("sourceTree", QStringLiteral("<group>"))});

    // The role is made of the isa and the target, so each isa can be used for one phase here; a
    // second call with the same isa would replace the first phase.
    const auto phase = [&](const char *isa, const char *comment, const QStringList &files) {
        return document.addObject(QString::fromLatin1(isa) + target, QString::fromLatin1(isa), QString::fromLatin1(comment),
                                  {entry("buildActionMask", PbxprojValue::number(2147483647)),
                                   entry("files", PbxprojValue::array(references(files))),
                                   entry("runOnlyForDeploymentPostprocessing", PbxprojValue::number(0))});
    };
    // The file lists are copied into the phases at this point, so a source path added later would
    // be missing from the build.
    const QStringList phases = {phase("PBXSourcesBuildPhase", "Sources", layout.sourceBuildFiles),
                                phase("PBXFrameworksBuildPhase", "Frameworks", {}),
                                phase("PBXResourcesBuildPhase", "Resources", layout.resourceBuildFiles)};

    // Adds a Debug and a Release configuration and the list that holds them, and returns the
    // list's id. owner keeps the roles apart: target:App gives
    // XCBuildConfiguration:target:App:Debug, while project gives
    // XCBuildConfiguration:project:Debug. isa and ownerName go into the comment and nowhere else.
    const auto configurationList = [&](const QString &owner, const QString &isa, const QString &ownerName,
                                       const std::vector<std::pair<QString, QString>> &debug,
                                       const std::vector<std::pair<QString, QString>> &release) {
        QStringList configurations;
        for (const auto &[configuration, values] : {std::pair{QStringLiteral("Debug"), debug}, std::pair{QStringLiteral("Release"), release}})
            configurations.append(document.addObject(
                QStringLiteral("XCBuildConfiguration:%1:%2").arg(owner, configuration), QStringLiteral("XCBuildConfiguration"),
                configuration,
                {entry("buildSettings", PbxprojValue::dictionary(settingEntries(values))), entry("name", configuration)}));
        // The default configuration's name has to be one of the two used in the loop above.
        return document.addObject(
            QStringLiteral("XCConfigurationList:") + owner, QStringLiteral("XCConfigurationList"),
            QStringLiteral("Build configuration list for %1 \"%2\"").arg(isa, ownerName),
            {entry("buildConfigurations", PbxprojValue::array(references(configurations))),
             entry("defaultConfigurationIsVisible", PbxprojValue::number(0)),
             entry("defaultConfigurationName", QStringLiteral("Release"))});
    };

    // The target has the same settings in both configurations; Debug and Release differ through
    // the project's settings alone.
    const QString nativeTarget = document.addObject(
        QStringLiteral("PBXNativeTarget") + target, QStringLiteral("PBXNativeTarget"), targetName,
        {entry("buildConfigurationList",
               PbxprojValue::reference(configurationList(QStringLiteral("target") + target, QStringLiteral("PBXNativeTarget"),
                                                         targetName, targetSettings, targetSettings))),
         entry("buildPhases", PbxprojValue::array(references(phases))), entry("buildRules", PbxprojValue::array({})),
         entry("dependencies", PbxprojValue::array({})), entry("name", targetName), entry("productName", targetName),
         entry("productReference", PbxprojValue::reference(product)),
         entry("productType", QStringLiteral("com.apple.product-type.application"))});

    // The role has no name in it, as a document holds one project. The empty projectDirPath and
    // projectRoot are written as a pair of quotes, so the keys keep a value.
    const QString project = document.addObject(
        QStringLiteral("PBXProject"), QStringLiteral("PBXProject"), QStringLiteral("Project object"),
        {entry("attributes", PbxprojValue::dictionary({entry("BuildIndependentTargetsInParallel", PbxprojValue::number(1)),
                                                       entry("LastUpgradeCheck", PbxprojValue::number(1500))})),
         entry("buildConfigurationList",
               PbxprojValue::reference(configurationList(QStringLiteral("project"), QStringLiteral("PBXProject"), name,
                                                         projectSettings(true), projectSettings(false)))),
         entry("compatibilityVersion", QStringLiteral("Xcode 14.0")), entry("developmentRegion", QStringLiteral("en")),
         entry("hasScannedForEncodings", PbxprojValue::number(0)),
         entry("knownRegions", PbxprojValue::array({PbxprojValue::string(QStringLiteral("en")),
                                                    PbxprojValue::string(QStringLiteral("Base"))})),
         entry("mainGroup", PbxprojValue::reference(mainGroup)), entry("productRefGroup", PbxprojValue::reference(products)),
         entry("projectDirPath", QString()), entry("projectRoot", QString()),
         entry("targets", PbxprojValue::array(references({nativeTarget})))});
    // Must come before serialized, which writes this id and its comment as the rootObject.
    document.setRootObject(project);
    return document.serialized();
}

} // namespace doveraz
