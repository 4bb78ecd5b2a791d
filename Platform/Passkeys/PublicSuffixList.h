#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

namespace doveraz {

// The public suffix list: the names under which anyone may register a domain
// ("com", "co.uk", "github.io"), its ICANN and private sections alike. Rules
// and names are compared in their lower-case ASCII (IDNA) form; a name that no
// rule covers has its last label as public suffix (the list's default rule "*").
class PublicSuffixList
{
public:
    // Where Debian's publicsuffix package installs the list.
    static constexpr const char *systemPath = "/usr/share/publicsuffix/public_suffix_list.dat";

    // The system's list, read once; null when it cannot be read or holds no rule.
    static const PublicSuffixList *system();

    // Reads the list's text format: one rule per line ("co.uk", "*.ck",
    // "!www.ck"), "//" comments and blank lines skipped.
    static PublicSuffixList fromText(const QByteArray &text);

    qsizetype ruleCount() const { return m_rules.size() + m_wildcards.size() + m_exceptions.size(); }

    // The public suffix of a domain name given in ASCII form ("co.uk" of
    // "www.example.co.uk"); an exception rule wins over every other rule,
    // otherwise the rule with the most labels.
    QString publicSuffix(const QString &domain) const;

private:
    QSet<QString> m_rules;        // "co.uk"
    QSet<QString> m_wildcards;    // "ck" for "*.ck"
    QSet<QString> m_exceptions;   // "www.ck" for "!www.ck"
};

} // namespace doveraz
