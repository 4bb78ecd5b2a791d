#pragma once

// Stand-ins for the Xcode project generator in the iOS generator's tests: one
// that records what it is asked and writes a marker project, one that fails at
// a chosen step, and one that holds the run until the test lets it go. All of
// them may be called from a worker thread.

#include "Doveraz/Generators/XcodeProjectGenerator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QString>

#include <memory>
#include <stdexcept>

namespace doveraz::test {

struct XcodeGeneratorCall
{
    QString specPath;
    QString version;
    QString projectFolder;
    QString userName;
    QString writtenPath;
};

class RecordingXcodeProjectGenerator : public XcodeProjectGenerator
{
public:
    enum class FailingStep { none, load, generate, write };

    explicit RecordingXcodeProjectGenerator(FailingStep failing = FailingStep::none, QString message = {})
        : m_failing(failing), m_message(std::move(message))
    {
    }

    QList<XcodeGeneratorCall> calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }

    std::unique_ptr<ProjectDescription> loadSpecification(const QString &specPath, const QString &version) const override
    {
        beforeLoad();
        {
            QMutexLocker lock(&m_mutex);
            m_calls.append({specPath, version, {}, {}, {}});
        }
        fail(FailingStep::load);
        // Our project file names the project after its folder.
        return std::make_unique<Spec>(this, int(calls().size()) - 1, QFileInfo(specPath).absoluteDir().dirName());
    }

protected:
    virtual void beforeLoad() const {}

private:
    class Project : public GeneratedProject
    {
    public:
        Project(const RecordingXcodeProjectGenerator *owner, int call) : m_owner(owner), m_call(call) {}
        void write(const QString &xcodeprojPath) const override
        {
            m_owner->record(m_call, [&](XcodeGeneratorCall &call) { call.writtenPath = xcodeprojPath; });
            m_owner->fail(FailingStep::write);
            QDir().mkpath(xcodeprojPath);
            QFile marker(xcodeprojPath + QStringLiteral("/project.pbxproj"));
            if (!marker.open(QIODevice::WriteOnly) || marker.write("// recorded\n") < 0)
                throw std::runtime_error("marker project not written");
        }

    private:
        const RecordingXcodeProjectGenerator *m_owner;
        int m_call;
    };

    class Spec : public ProjectDescription
    {
    public:
        Spec(const RecordingXcodeProjectGenerator *owner, int call, QString name)
            : m_owner(owner), m_call(call), m_name(std::move(name))
        {
        }
        QString name() const override { return m_name; }
        std::unique_ptr<GeneratedProject> generate(const QString &projectFolderPath, const QString &userName) const override
        {
            m_owner->record(m_call, [&](XcodeGeneratorCall &call) {
                call.projectFolder = projectFolderPath;
                call.userName = userName;
            });
            m_owner->fail(FailingStep::generate);
            return std::make_unique<Project>(m_owner, m_call);
        }

    private:
        const RecordingXcodeProjectGenerator *m_owner;
        int m_call;
        QString m_name;
    };

    template<typename Change>
    void record(int call, Change change) const
    {
        QMutexLocker lock(&m_mutex);
        change(m_calls[call]);
    }

    void fail(FailingStep step) const
    {
        if (step == m_failing)
            throw std::runtime_error(m_message.toStdString());
    }

    FailingStep m_failing;
    QString m_message;
    mutable QMutex m_mutex;
    mutable QList<XcodeGeneratorCall> m_calls;
};

// Holds each run at its first step until release(); a test that fails before
// releasing lets the worker go after a minute rather than never.
class GatedXcodeProjectGenerator : public RecordingXcodeProjectGenerator
{
public:
    using RecordingXcodeProjectGenerator::RecordingXcodeProjectGenerator;

    void release() const { m_gate.release(); }

protected:
    void beforeLoad() const override { m_gate.tryAcquire(1, 60000); }

private:
    mutable QSemaphore m_gate;
};

} // namespace doveraz::test
