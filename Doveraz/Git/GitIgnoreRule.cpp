#include "Doveraz/Git/GitIgnoreRule.h"
#include "Doveraz/Git/GitIgnoreLineBreak.h"

#include "Platform/Foundation/Console.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <fnmatch.h>

namespace doveraz {

namespace {

// Each line-break character ends one piece, so CR LF leaves an empty piece.
QStringList splitLines(const QString &text)
{
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isGitIgnoreLineBreak(text.at(i))) {
            pieces.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    pieces.append(text.mid(start));
    return pieces;
}

// The text without the characters of the set at both ends.
QString trimmed(const QString &text, QStringView set)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && set.contains(text.at(begin)))
        ++begin;
    while (end > begin && set.contains(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

bool fnmatchText(const QString &pattern, const QString &text, int flags)
{
    return ::fnmatch(pattern.toUtf8().constData(), text.toUtf8().constData(), flags) == 0;
}

QString folderPath(const QString &path)
{
    if (path.size() > 1 && path.endsWith(u'/'))
        return path.chopped(1);
    return path;
}

} // namespace

QList<GitIgnoreRule> GitIgnoreRule::parse(const QString &text, const QString &baseDirectory)
{
    QList<GitIgnoreRule> rules;
    for (const QString &piece : splitLines(text)) {
        QString line = trimmed(piece, u" \t");
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        GitIgnoreRule rule;
        if (line.startsWith(u'!')) {
            rule.isNegation = true;
            line.remove(0, 1);
        }
        if (line.endsWith(u'/')) {
            rule.isDirectoryOnly = true;
            line.chop(1);
        }
        // A leading "/" is dropped without anchoring the rule.
        if (line.startsWith(u'/'))
            line.remove(0, 1);
        if (line.isEmpty())
            continue;
        rule.pattern = line;
        rule.baseDirectory = baseDirectory;
        rules.append(rule);
    }
    return rules;
}

QList<GitIgnoreRule> GitIgnoreRule::loadRules(const QUrl &rootFolder, const QStringList &subFolders)
{
    const QString rootPath = folderPath(rootFolder.toLocalFile());
    QStringList folders{rootPath};
    for (const QString &subFolder : subFolders) {
        const QString relative = trimmed(subFolder, u"/.");
        if (relative.isEmpty())
            continue;
        const QString folder = rootPath.endsWith(u'/') ? rootPath + relative : rootPath + u'/' + relative;
        if (!folders.contains(folder))
            folders.append(folder);
    }

    QList<GitIgnoreRule> rules;
    for (const QString &folder : folders) {
        const QString ignorePath = folder + QStringLiteral("/.gitignore");
        QFile file(ignorePath);
        if (!QFileInfo(ignorePath).isFile() || !file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            continue;
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(bytes);
        if (decoder.hasError())
            continue;
        const QList<GitIgnoreRule> fileRules = parse(text, folder);
        rules.append(fileRules);
        Console::line(QStringLiteral("📋 Parsed %1 gitignore rules from %2").arg(fileRules.size()).arg(ignorePath));
    }
    return rules;
}

bool GitIgnoreRule::isIgnored(const QString &path, bool isDirectory, const QList<GitIgnoreRule> &rules)
{
    bool ignored = false;
    for (const GitIgnoreRule &rule : rules) {
        QString base = rule.baseDirectory;
        if (!base.endsWith(u'/'))
            base.append(u'/');
        if (!path.startsWith(base))
            continue;
        const QString relative = path.mid(base.size());

        if (rule.isDirectoryOnly && !isDirectory) {
            // A folder rule reaches a file through one of its parent folders.
            QStringList pieces = relative.split(u'/');
            pieces.removeLast();
            for (const QString &piece : std::as_const(pieces)) {
                if (fnmatchText(rule.pattern, piece, 0)) {
                    ignored = !rule.isNegation;
                    break;
                }
            }
        } else if (matches(rule.pattern, relative)) {
            ignored = !rule.isNegation;
        }
    }
    return ignored;
}

bool GitIgnoreRule::matches(const QString &pattern, const QString &relativePath)
{
    if (pattern.contains(u'/'))
        return globMatch(pattern, relativePath, true);
    const QString lastComponent = relativePath.section(u'/', -1);
    if (fnmatchText(pattern, lastComponent, 0))
        return true;
    const QStringList pieces = relativePath.split(u'/');
    for (const QString &piece : pieces) {
        if (fnmatchText(pattern, piece, 0))
            return true;
    }
    return false;
}

bool GitIgnoreRule::globMatch(const QString &pattern, const QString &path, bool pathName)
{
    if (pattern.contains(QStringLiteral("**"))) {
        QString expression = QRegularExpression::escape(pattern);
        expression.replace(QStringLiteral("\\*\\*"), QStringLiteral(".*"));
        expression.replace(QStringLiteral("\\*"), QStringLiteral("[^/]*"));
        expression.replace(QStringLiteral("\\?"), QStringLiteral("[^/]"));
        const QRegularExpression regex(u'^' + expression + u'$');
        if (!regex.isValid())
            return false;
        return regex.match(path).hasMatch();
    }
    return fnmatchText(pattern, path, pathName ? FNM_PATHNAME : 0);
}

} // namespace doveraz
