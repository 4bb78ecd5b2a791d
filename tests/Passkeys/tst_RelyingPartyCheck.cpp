// Which relying parties an application talking to one backend may act for,
// judged with the system's public suffix list (ICANN and private rules,
// wildcards and exceptions alike).

#include "Platform/Passkeys/PublicSuffixList.h"
#include "Platform/Passkeys/RelyingPartyCheck.h"
#include "support/TestMain.h"

#include <QFile>

using namespace doveraz;

// Qt Test fills a table from each slot whose name ends in _data and then runs the slot of the same
// name once for each row. The tables for refusals and canonical hosts call RelyingPartyCheck,
// while the other two tests ask PublicSuffixList directly, so a wrong answer from the list can be
// told from a wrong use of it.
class tst_RelyingPartyCheck : public QObject
{
    Q_OBJECT

private slots:
    // When the list cannot be loaded, the failure message is the path it was expected at. Rows of
    // the refusal table that turn on a public suffix would also go wrong then, with messages that
    // say less about the cause.
    void systemListIsThere()
    {
        const PublicSuffixList *list = PublicSuffixList::system();
        QVERIFY2(list, PublicSuffixList::systemPath);
        QCOMPARE(list->publicSuffix(QStringLiteral("www.example.co.uk")), QStringLiteral("co.uk"));
    }

    // Rules of the system list, each with a name under it and the public
    // suffix the list's own rules give that name.
    void systemListRules_data()
    {
        // The rule is compared with whole lines of the file, so it keeps the list's own marks: a
        // leading "*." for a wildcard and "!" for an exception.
        QTest::addColumn<QString>("rule");     // the line as the list has it
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("suffix");

        QTest::newRow("a Chinese company name") << "公司.cn" << "shop.公司.cn" << "公司.cn";
        QTest::newRow("a Hong Kong company name") << "公司.hk" << "shop.公司.hk" << "公司.hk";
        QTest::newRow("under a Chinese top-level name") << "公司.香港" << "shop.公司.香港" << "公司.香港";
        QTest::newRow("Tochigi") << "栃木.jp" << "shop.栃木.jp" << "栃木.jp";
        QTest::newRow("Hyogo") << "兵庫.jp" << "shop.兵庫.jp" << "兵庫.jp";
        QTest::newRow("Shimane") << "島根.jp" << "shop.島根.jp" << "島根.jp";
        QTest::newRow("Kagoshima") << "鹿児島.jp" << "shop.鹿児島.jp" << "鹿児島.jp";
        QTest::newRow("an international rule without those bytes") << "個人.香港" << "ada.個人.香港" << "個人.香港";
        QTest::newRow("an ASCII rule") << "co.uk" << "www.example.co.uk" << "co.uk";
        QTest::newRow("a private rule") << "github.io" << "doveraz.github.io" << "github.io";
        QTest::newRow("a wildcard") << "*.kawasaki.jp" << "www.shop.kawasaki.jp" << "shop.kawasaki.jp";
        // An exception beats the wildcard beside it, and its suffix is the rule without its
        // leftmost label: "!city.kawasaki.jp" gives kawasaki.jp, so city.kawasaki.jp can be
        // registered like an ordinary domain.
        QTest::newRow("its exception") << "!city.kawasaki.jp" << "www.city.kawasaki.jp" << "kawasaki.jp";
        QTest::newRow("a private wildcard") << "*.compute.amazonaws.com" << "vm.eu-west-1.compute.amazonaws.com"
                                            << "eu-west-1.compute.amazonaws.com";
    }

    void systemListRules()
    {
        QFETCH(QString, rule);
        QFETCH(QString, domain);
        QFETCH(QString, suffix);
        QFile file(QString::fromLatin1(PublicSuffixList::systemPath));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Looking the rule up in the raw file first tells a list that no longer has the rule from
        // a parser that misreads it. The split into lines matters: a search through the whole text
        // would find "co.uk" inside longer rules as well.
        QVERIFY2(file.readAll().split('\n').contains(rule.toUtf8()), qPrintable(rule));
        const PublicSuffixList *list = PublicSuffixList::system();
        QVERIFY(list);
        // The list is asked in the ASCII form that hosts have on the wire, and the expected suffix
        // is converted the same way. For example 公司.cn becomes xn--55qx5d.cn on both sides of the
        // comparison.
        const auto ascii = [](const QString &name) { return QString::fromLatin1(QUrl::toAce(name)); };
        QCOMPARE(list->publicSuffix(ascii(domain)), ascii(suffix));
    }

    void refusal_data()
    {
        QTest::addColumn<QString>("relyingParty");
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QString>("refusal");   // a part of the reason; empty: accepted

        // These are parts of the two most frequent reasons, kept here so that rows share one
        // spelling. A row passes when the reason contains its text, whatever names the full
        // sentence adds.
        const QString notOurs = QStringLiteral("neither the backend's host");
        const QString publicSuffix = QStringLiteral("is a public suffix");
        const QString api = QStringLiteral("https://api.doveraz.example");
        QTest::newRow("the backend's own host") << "api.doveraz.example" << api << "";
        QTest::newRow("a domain the host belongs to") << "doveraz.example" << api << "";
        QTest::newRow("in another case") << "Doveraz.Example" << api << "";
        QTest::newRow("another domain") << "bank.example" << api << notOurs;
        QTest::newRow("a host below the backend's") << "eu.api.doveraz.example" << api << notOurs;
        // A plain comparison of string endings would accept this one, because
        // "api.doveraz.example" does end in "raz.example". The match has to begin at a label, and
        // here it begins inside "doveraz".
        QTest::newRow("a suffix that is no whole label") << "raz.example" << api << notOurs;
        QTest::newRow("a top-level domain") << "example" << api << publicSuffix;
        QTest::newRow("a country's public suffix") << "co.uk" << "https://login.doveraz.co.uk" << publicSuffix;
        QTest::newRow("a domain under it") << "doveraz.co.uk" << "https://login.doveraz.co.uk" << "";
        QTest::newRow("a wildcard's suffix") << "shop.ck" << "https://a.shop.ck" << publicSuffix;
        QTest::newRow("a wildcard's exception") << "www.ck" << "https://a.www.ck" << "";
        QTest::newRow("a private public suffix") << "github.io" << "https://doveraz.github.io" << publicSuffix;
        QTest::newRow("a host under a private suffix") << "doveraz.github.io" << "https://doveraz.github.io" << "";
        // The name is shorter than the host's public suffix, s3.amazonaws.com. A check that
        // compared the identifier with that suffix alone would let it through, although it covers
        // even more unrelated hosts.
        QTest::newRow("part of the host's public suffix") << "amazonaws.com" << "https://bucket.s3.amazonaws.com" << publicSuffix;
        QTest::newRow("an international name") << "bücher.example" << "https://shop.xn--bcher-kva.example" << "";
        QTest::newRow("an international public suffix") << "鹿児島.jp" << "https://shop.xn--d5qv7z876c.jp" << publicSuffix;
        QTest::newRow("a domain under it") << "shop.公司.cn" << "https://login.shop.xn--55qx5d.cn" << "";
        // One trailing dot marks a fully qualified name and is dropped on either side. Two dots
        // leave an empty label behind, which makes the text no domain name at all.
        QTest::newRow("a trailing dot") << "doveraz.example." << api << "";
        QTest::newRow("a trailing dot on both") << "Doveraz.Example." << "https://api.doveraz.example." << "";
        QTest::newRow("two trailing dots") << "doveraz.example.." << api << "is not a domain name";
        QTest::newRow("an empty label") << "doveraz..example" << api << "is not a domain name";
        QTest::newRow("a public suffix with a trailing dot") << "co.uk." << "https://login.doveraz.co.uk" << publicSuffix;
        QTest::newRow("no identifier") << "" << api << "is not a domain name";
        QTest::newRow("no backend address") << "doveraz.example" << "" << "no backend address";

        QTest::newRow("the backend's own address") << "127.0.0.1" << "http://127.0.0.1:8080" << "";
        QTest::newRow("the backend's own IPv6 address") << "::1" << "http://[::1]:8080" << "";
        QTest::newRow("another address") << "127.0.0.2" << "http://127.0.0.1:8080" << notOurs;
        QTest::newRow("a suffix of the address") << "0.0.1" << "http://127.0.0.1:8080" << notOurs;
        QTest::newRow("an address from a named backend") << "203.0.113.7" << api << notOurs;
        QTest::newRow("a name from a backend at an address") << "doveraz.example" << "https://203.0.113.7" << notOurs;

        const QString elsewhere = QStringLiteral("only from a backend on this computer");
        // The name localhost is accepted when the backend's host is localhost itself or a loopback
        // address. An address of the local network, as in the last row, is another computer and is
        // refused with a reason of its own.
        QTest::newRow("localhost from 127.0.0.1") << "localhost" << "http://127.0.0.1:8080" << "";
        QTest::newRow("localhost from ::1") << "localhost" << "http://[::1]:8080" << "";
        QTest::newRow("localhost from localhost") << "localhost" << "http://localhost:8080" << "";
        QTest::newRow("localhost. from localhost.") << "LocalHost." << "http://localhost.:8080" << "";
        QTest::newRow("localhost from a named backend") << "localhost" << api << elsewhere;
        QTest::newRow("localhost from another address") << "localhost" << "http://192.168.1.20:8080" << elsewhere;
    }

    void canonicalHost_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("canonical");   // empty: no host
        QTest::newRow("a name") << "api.doveraz.example" << "api.doveraz.example";
        QTest::newRow("in capitals, fully qualified") << "Doveraz.Example." << "doveraz.example";
        QTest::newRow("an international name") << "Bücher.example" << "xn--bcher-kva.example";
        QTest::newRow("localhost, fully qualified") << "localhost." << "localhost";
        QTest::newRow("an address") << "127.0.0.1" << "127.0.0.1";
        // The short forms of an IPv4 address all come out as four decimal numbers. In "127.1" the
        // last part fills the remaining three bytes, and 2130706433 is 127 * 16777216 + 1, so both
        // mean 127.0.0.1.
        QTest::newRow("an address, shortened") << "127.1" << "127.0.0.1";
        QTest::newRow("an address in hexadecimal") << "0x7f.0.0.1" << "127.0.0.1";
        QTest::newRow("an address as one number") << "2130706433" << "127.0.0.1";
        QTest::newRow("an address with a trailing dot") << "127.0.0.1." << "127.0.0.1";
        QTest::newRow("an IPv6 address") << "::1" << "::1";
        QTest::newRow("an IPv6 address, spelt out") << "0:0:0:0:0:0:0:1" << "::1";
        QTest::newRow("an IPv6 address in capitals") << "::FFFF:7F00:1" << "::ffff:127.0.0.1";
        QTest::newRow("two trailing dots") << "doveraz.example.." << "";
        QTest::newRow("an empty label") << "doveraz..example" << "";
        QTest::newRow("a blank") << "dove raz.example" << "";
        // Brackets belong to the way a URL writes an IPv6 address, not to the host, so a host that
        // still carries them is turned down.
        QTest::newRow("a bracketed address") << "[::1]" << "";
        QTest::newRow("nothing") << "" << "";
        QTest::newRow("a dot") << "." << "";
    }

    void canonicalHost()
    {
        QFETCH(QString, host);
        QFETCH(QString, canonical);
        QCOMPARE(RelyingPartyCheck::canonicalHost(host), canonical);
    }

    void refusal()
    {
        QFETCH(QString, relyingParty);
        QFETCH(QString, caller);
        QFETCH(QString, refusal);
        // An empty optional means the relying party is accepted; otherwise it holds the reason.
        // The caller goes in as a URL, so scheme, port and brackets are taken apart before the
        // hosts are compared.
        const std::optional<QString> reason = RelyingPartyCheck::refusal(relyingParty, QUrl(caller));
        if (refusal.isEmpty()) {
            // An unexpected refusal is printed with its reason; value_or keeps the message valid
            // when there is none.
            QVERIFY2(!reason, qPrintable(reason.value_or(QString())));
        } else {
            QVERIFY(reason);
            QVERIFY2(reason->contains(refusal), qPrintable(*reason));
        }
    }
};

DOVERAZ_TEST_MAIN(tst_RelyingPartyCheck)
#include "tst_RelyingPartyCheck.moc"
