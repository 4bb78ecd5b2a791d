#include "support/TempPostgresCluster.h"

#include "Platform/Foundation/ProcessRunner.h"

#include <QDir>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

#include <stdexcept>

namespace doveraz::test {

namespace {

QString serverBinDir()
{
    QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList found = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
    for (const QString &version : found) {
        const QString bin = versions.filePath(version + QStringLiteral("/bin"));
        if (QFileInfo(bin + QStringLiteral("/initdb")).isExecutable() && QFileInfo(bin + QStringLiteral("/pg_ctl")).isExecutable())
            return bin;
    }
    return {};
}

bool runningAsRoot()
{
    return geteuid() == 0;
}

} // namespace

bool TempPostgresCluster::isAvailable()
{
    return !serverBinDir().isEmpty() && (!runningAsRoot() || getpwnam("postgres") != nullptr);
}

TempPostgresCluster::TempPostgresCluster()
    : m_dir(QDir::tempPath() + QStringLiteral("/doveraz-pg-XXXXXX"))
    , m_binDir(serverBinDir())
{
    if (m_binDir.isEmpty() || !m_dir.isValid())
        throw std::runtime_error("PostgreSQL server programs are not installed");
    if (runningAsRoot()) {
        const passwd *account = getpwnam("postgres");
        if (!account || chown(QFile::encodeName(m_dir.path()).constData(), account->pw_uid, account->pw_gid) != 0)
            throw std::runtime_error("cannot hand the cluster folder to the postgres account");
    }
    const QString data = m_dir.path() + QStringLiteral("/data");
    run(m_binDir + QStringLiteral("/initdb"),
        {QStringLiteral("-D"), data, QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-U"), user(),
         QStringLiteral("--no-sync"), QStringLiteral("-E"), QStringLiteral("UTF8")});
    run(m_binDir + QStringLiteral("/pg_ctl"),
        {QStringLiteral("-D"), data, QStringLiteral("-l"), m_dir.path() + QStringLiteral("/server.log"), QStringLiteral("-w"),
         QStringLiteral("-o"),
         QStringLiteral("-c listen_addresses='' -k %1 -p %2 -c fsync=off").arg(m_dir.path()).arg(port), QStringLiteral("start")});
    m_started = true;
}

TempPostgresCluster::~TempPostgresCluster()
{
    if (!m_started)
        return;
    try {
        run(m_binDir + QStringLiteral("/pg_ctl"), {QStringLiteral("-D"), m_dir.path() + QStringLiteral("/data"),
                                                   QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"),
                                                   QStringLiteral("stop")});
    } catch (const std::exception &) {
        // The folder goes anyway; a server left behind dies with its socket folder.
    }
}

QString TempPostgresCluster::run(const QString &program, const QStringList &arguments) const
{
    ProcessRunner::Request request;
    if (runningAsRoot()) {
        request.program = QStringLiteral("/usr/sbin/runuser");
        request.arguments = QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program} + arguments;
    } else {
        request.program = program;
        request.arguments = arguments;
    }
    request.workingDirectory = m_dir.path();
    request.timeLimit = std::chrono::minutes(1);
    const ProcessRunner::Result result = ProcessRunner::run(request);
    if (result.exitCode != 0)
        throw std::runtime_error(QStringLiteral("%1 failed: %2").arg(program, QString::fromUtf8(result.output)).toStdString());
    return QString::fromUtf8(result.output);
}

void TempPostgresCluster::exportEnvironment() const
{
    qputenv("PGHOST", QFile::encodeName(socketDirectory()));
    qputenv("PGPORT", QByteArray::number(port));
    qputenv("PGUSER", user().toUtf8());
}

QStringList TempPostgresCluster::databases() const
{
    const QString output = run(m_binDir + QStringLiteral("/psql"),
                               {QStringLiteral("-h"), socketDirectory(), QStringLiteral("-p"), QString::number(port),
                                QStringLiteral("-U"), user(), QStringLiteral("-l"), QStringLiteral("-A"), QStringLiteral("-t")});
    QStringList names;
    for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString name = line.section(QLatin1Char('|'), 0, 0);
        if (!name.isEmpty() && !name.contains(QLatin1Char('=')))
            names.append(name);
    }
    return names;
}

} // namespace doveraz::test
