#include "Platform/Passkeys/PublicSuffixList.h"

#include <QFile>
#include <QList>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace doveraz {

namespace {

// A rule's name in the form names are compared in; empty when it has none.
QString asciiForm(const QString &name)
{
    return QString::fromLatin1(QUrl::toAce(name)).toLower();
}

bool isAsciiBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

const PublicSuffixList *PublicSuffixList::system()
{
    static const std::optional<PublicSuffixList> list = []() -> std::optional<PublicSuffixList> {
        QFile file(QString::fromLatin1(systemPath));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        PublicSuffixList read = fromText(file.readAll());
        if (read.ruleCount() == 0)
            return std::nullopt;
        return read;
    }();
    return list ? &*list : nullptr;
}

PublicSuffixList PublicSuffixList::fromText(const QByteArray &text)
{
    PublicSuffixList list;
    for (const QByteArray &rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith("//"))
            continue;
        // A rule ends at the first ASCII blank. The text is UTF-8: bytes such
        // as 0xA0 and 0x85, blanks in Latin-1, are parts of its characters.
        qsizetype end = 0;
        while (end < line.size() && !isAsciiBlank(line.at(end)))
            ++end;
        const QString rule = QString::fromUtf8(line.left(end));
        if (rule.startsWith(QLatin1String("*."))) {
            if (const QString name = asciiForm(rule.mid(2)); !name.isEmpty())
                list.m_wildcards.insert(name);
        } else if (rule.startsWith(QLatin1Char('!'))) {
            if (const QString name = asciiForm(rule.mid(1)); !name.isEmpty())
                list.m_exceptions.insert(name);
        } else if (const QString name = asciiForm(rule); !name.isEmpty()) {
            list.m_rules.insert(name);
        }
    }
    return list;
}

QString PublicSuffixList::publicSuffix(const QString &domain) const
{
    const QStringList labels = domain.toLower().split(QLatin1Char('.'));
    const auto suffixFrom = [&labels](qsizetype first) { return labels.mid(first).join(QLatin1Char('.')); };

    // An exception rule is the prevailing rule wherever it matches: its
    // suffix is the rule without its first label.
    for (qsizetype first = 0; first < labels.size(); ++first) {
        if (m_exceptions.contains(suffixFrom(first)))
            return suffixFrom(first + 1);
    }
    // Else the longest match; "*.ck" matches "anything.ck".
    for (qsizetype first = 0; first < labels.size(); ++first) {
        const QString candidate = suffixFrom(first);
        if (m_rules.contains(candidate) || (first + 1 < labels.size() && m_wildcards.contains(suffixFrom(first + 1))))
            return candidate;
    }
    return labels.constLast();
}

} // namespace doveraz
