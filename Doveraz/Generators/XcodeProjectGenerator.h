#pragma once

#include <QString>

#include <memory>

namespace doveraz {

// What the iOS generator asks of an Xcode project generator: load a YAML
// project file for a generator version, generate the project in a
// folder for a user name, and write it to a path, replacing what stands there.
// Every step throws (a std::exception with a readable what()) on failure.
class XcodeProjectGenerator
{
public:
    // A generated project, ready to be written.
    class GeneratedProject
    {
    public:
        virtual ~GeneratedProject() = default;
        // Writes <path> (the .xcodeproj folder), replacing an existing one.
        virtual void write(const QString &xcodeprojPath) const = 0;
    };

    // A loaded project file.
    class ProjectDescription
    {
    public:
        virtual ~ProjectDescription() = default;
        virtual QString name() const = 0;
        // The project for the folder the project file's paths are relative to.
        virtual std::unique_ptr<GeneratedProject> generate(const QString &projectFolderPath,
                                                           const QString &userName) const = 0;
    };

    virtual ~XcodeProjectGenerator() = default;

    // Loads the project file at a file path for the given generator version
    // (no separate project root, no variables).
    virtual std::unique_ptr<ProjectDescription> loadSpecification(const QString &specPath,
                                                             const QString &version) const = 0;
};

// Ours: reads the yml with libyaml and writes project.pbxproj for the single
// application target it describes; other keys are refused.
std::unique_ptr<XcodeProjectGenerator> makeXcodeProjectGenerator();

} // namespace doveraz
