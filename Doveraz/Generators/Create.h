#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace doveraz::Create {

// The file and process services every generator uses. All of them block the
// calling thread (generators call them from a worker) and throw on failure.

// Makes the folder at a file URL (".." resolved first). Throws FolderCreateError.
void createFolder(const QUrl &url, bool withIntermediateDirectories);

// Writes an empty file at each URL in order; the first failure is thrown and
// the files after it are not written.
void writeTextFile(const QList<QUrl> &urls);

// The project name as the folder Documents/<name> that a generator makes: the
// name trimmed of blanks and line breaks. A name that cannot be one folder
// there (blank, "/", NUL or another control character, "." or "..") is
// refused with CreateUtilitiesError 1 before anything is written.
QString checkedProjectName(const QString &name);

// Documents/<trimmed name> for a checked name; CreateUtilitiesError 1 when
// there is no Documents folder.
QString projectFolder(const QString &name);

// Refuses (CreateUtilitiesError 1, saying which limit) a run whose files
// would not fit the file system at folder, the project folder a run is to
// make: each name of folder/<relative path> must fit the name limit there,
// a file's name with room for the temporary an atomic write puts beside it,
// and the whole path the path limit (pathconf of the nearest folder that
// exists). Checked before anything is written or asked of a model, so a
// name too long fails at once instead of half-way.
void checkPathsFit(const QString &folder, const QStringList &relativeFiles);

// A folder a run made, removed with all in it when the run fails, so that
// nothing is left behind and the same name can be tried again. Hand it only
// a folder the run itself made, never one that stood there before; keep()
// once the run has succeeded.
class MadeFolder
{
public:
    MadeFolder() = default;
    ~MadeFolder();
    MadeFolder(const MadeFolder &) = delete;
    MadeFolder &operator=(const MadeFolder &) = delete;

    void made(const QString &path) { m_path = path; }
    void keep() { m_path.clear(); }

private:
    QString m_path;
};

// Makes Documents/<trimmed name> and writes the new project's
// vederuv-avozir.json into it. Nothing happens for a blank name, without a
// Documents folder, or when anything already stands at that path (a re-run
// never overwrites the user's configuration). True when this call made the
// folder: only then is it the caller's to remove again.
bool writeConfig(const QString &name);
// The configuration text for a project name, the name escaped for JSON.
QString configText(const QString &name);

struct ProcessOutput
{
    int status = 0;
    QString standardOutput; // empty when it is not UTF-8
    QString standardError;
};

// What a tool said last, for the user: the last few non-blank lines of its
// standard error (of its standard output when that is empty), trimmed, a
// long line shortened. Empty when it said nothing.
QString toolReason(const QString &standardOutput, const QString &standardError);

// What a generator made: the folder to open, and what it could not finish
// without spoiling the project (a step such as the database or the
// packages), as a text for the user; none when everything was done.
struct CreatedProject
{
    QUrl folder;
    std::optional<QString> notice;
};

// Runs a tool through "/bin/sh" with every word kept whole (no caller text is
// read by the shell), standard input at end of file, HOME set when missing
// and /usr/local/bin, /opt/homebrew/bin and the tool's own folder added to
// the search path. The tool leads a process group of its own, away from any
// terminal, and the time limit ends it with everything it started. A
// non-zero status is returned, not thrown; a tool that cannot start, ends by
// a signal or runs past ten minutes throws.
ProcessOutput runProcess(const QUrl &executable, const QStringList &arguments,
                         const std::optional<QUrl> &workingDirectory = std::nullopt);

// Where a tool is looked for: what `which` answers, then each candidate in
// order. Tests give their own (the runner always adds the shell's folder to
// the search path, so a search path alone cannot hide an installed tool).
struct ToolLookup
{
    std::function<ProcessOutput()> which;
    QStringList candidates;

    // `which tool` through /bin/sh, then the candidates.
    static ToolLookup shellWhich(const QString &tool, QStringList candidates);
};

// Where a tool is installed: the path `which` answers when that is an
// executable file, else the first executable candidate; none when neither.
std::optional<QUrl> findExecutable(const ToolLookup &lookup);

// The search path runProcess gives a tool: path (none: the system default)
// with the folders it lacks appended.
QString extendedSearchPath(const std::optional<QString> &path, const QString &executable);

} // namespace doveraz::Create
