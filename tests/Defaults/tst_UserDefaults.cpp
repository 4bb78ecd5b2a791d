/*
 * Checks the settings store: typed reads with fallbacks, exact keys on disk, a signal per change,
 * writes from several threads and overrides from the environment. The tests share the process-wide
 * UserDefaults::standard() and the settings behind it, so cleanup() empties them after each test
 * and data row. Values are read through the store's own getters, while what was saved is looked up
 * with a separate QSettings on the file. Environment variables are not part of that cleanup, so
 * the test that sets one also unsets it.
 */
#include "Platform/Defaults/UserDefaults.h"
#include "support/TestMain.h"

#include <QSettings>
#include <QSignalSpy>

#include <thread>

using namespace doveraz;

class tst_UserDefaults : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void typedReads_data();
    void typedReads();
    void keysAreKeptExactlyInTheSettingsFile_data();
    void keysAreKeptExactlyInTheSettingsFile();
    void changedPerKey();
    void setFromManyThreads();
    void environmentOverridesForTheProcessOnly();
};

// QTest calls this after each data row as well. Without it, a key written by one row would still
// be there for the next, and a test that expects an absent key would read an old value.
void tst_UserDefaults::cleanup()
{
    QSettings().clear();
}

void tst_UserDefaults::typedReads_data()
{
    QTest::addColumn<QVariant>("stored"); // invalid: key absent
    QTest::addColumn<bool>("asBool");
    QTest::addColumn<int>("asInt");
    QTest::addColumn<double>("asDouble");
    QTest::addColumn<QString>("asString");
    // Defaults used below: true, 15, 0.5, "gemini-3.1-pro-preview".
    QTest::newRow("absent") << QVariant() << true << 15 << 0.5 << "gemini-3.1-pro-preview";
    QTest::newRow("bool false") << QVariant(false) << false << 0 << 0.0 << "false";
    QTest::newRow("bool true") << QVariant(true) << true << 1 << 1.0 << "true";
    // An INI file holds text, so a bool saved in one run comes back as a word in the next. It
    // still has to count as 0 for the number getters, not as their fallbacks 15 and 0.5.
    QTest::newRow("bool as read back from the file") << QVariant(QStringLiteral("false")) << false << 0 << 0.0 << "false";
    QTest::newRow("true as read back from the file") << QVariant(QStringLiteral("true")) << true << 1 << 1.0 << "true";
    QTest::newRow("int") << QVariant(25) << true << 25 << 25.0 << "25";
    QTest::newRow("zero") << QVariant(0) << false << 0 << 0.0 << "0";
    QTest::newRow("int as text") << QVariant(QStringLiteral("7")) << true << 7 << 7.0 << "7";
    QTest::newRow("double") << QVariant(2.25) << true << 2 << 2.25 << "2.25";
    // Converting the text "2.25" straight to an int fails and would give the fallback 15. The
    // expected 2 needs the text to be taken as a fractional number first.
    QTest::newRow("double as read back from the file") << QVariant(QStringLiteral("2.25")) << true << 2 << 2.25 << "2.25";
    // The text is no number, so int and double fall back to 15 and 0.5. The bool column cannot
    // tell a conversion from the fallback here, since the fallback is true as well.
    QTest::newRow("text") << QVariant(QStringLiteral("gpt-5")) << true << 15 << 0.5 << "gpt-5";
    // 1e12 is far above the int limit of 2147483647, so intValue() gives the fallback 15 and not a
    // cut-off number. As a double the value is kept.
    QTest::newRow("out of int range") << QVariant(1e12) << true << 15 << 1e12 << "1e+12";
    // Stored but empty is not the same as absent: the string getter returns the empty text, while
    // bool, int and double use their fallbacks.
    QTest::newRow("empty text") << QVariant(QString()) << true << 15 << 0.5 << "";
}

void tst_UserDefaults::typedReads()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, asBool);
    QFETCH(int, asInt);
    QFETCH(double, asDouble);
    QFETCH(QString, asString);
    UserDefaults &defaults = UserDefaults::standard();
    const QString key = QStringLiteral("LLMProvider.selected.model");
    // The "absent" row carries an invalid QVariant and skips the write, so the key really is
    // missing when the getters run.
    if (stored.isValid())
        defaults.setValue(key, stored);
    QCOMPARE(defaults.contains(key), stored.isValid());
    QCOMPARE(defaults.boolValue(key, true), asBool);
    QCOMPARE(defaults.intValue(key, 15), asInt);
    QCOMPARE(defaults.doubleValue(key, 0.5), asDouble);
    QCOMPARE(defaults.stringValue(key, QStringLiteral("gemini-3.1-pro-preview")), asString);
}

void tst_UserDefaults::keysAreKeptExactlyInTheSettingsFile_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("owner prefix") << "AgileTicket_AutoEnqueue";
    // QSettings splits groups at slashes, not at dots, so this is one flat key.
    QTest::newRow("dotted") << "LLMProvider.selected.model";
    QTest::newRow("lower camel case") << "autoFileSelectionDepth";
    // Differs by case alone from BestScore, which the test writes too. The two have to stay
    // separate entries: 42 under this key and 12 under the other.
    QTest::newRow("case differs") << "bestscore";
    // The space and the percent sign are escaped inside an INI file, and allKeys() has to give the
    // key back unescaped.
    QTest::newRow("space and percent") << "my key 100%";
}

void tst_UserDefaults::keysAreKeptExactlyInTheSettingsFile()
{
    QFETCH(QString, key);
    UserDefaults::standard().setValue(QStringLiteral("BestScore"), 12);
    UserDefaults::standard().setValue(key, 42);

    // What the next launch reads: the application's own file on disk.
    const QString file = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Doveraz/Doveraz.conf");
    QVERIFY2(QFile::exists(file), qPrintable(file));
    QSettings onDisk(file, QSettings::IniFormat);
    QVERIFY(onDisk.allKeys().contains(key));
    QCOMPARE(onDisk.value(key).toInt(), 42);
    QCOMPARE(onDisk.value(QStringLiteral("BestScore")).toInt(), 12);
}

void tst_UserDefaults::changedPerKey()
{
    UserDefaults &defaults = UserDefaults::standard();
    QSignalSpy spy(&defaults, &UserDefaults::changed);
    defaults.setValue(QStringLiteral("AgileTicket_AutoEnqueue"), false);
    defaults.remove(QStringLiteral("AgileTicket_AutoEnqueue"));
    // Removing a key that is not set emits nothing, hence two signals for three calls.
    defaults.remove(QStringLiteral("neverSet"));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("AgileTicket_AutoEnqueue"));
    QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("AgileTicket_AutoEnqueue"));
    QVERIFY(!defaults.contains(QStringLiteral("AgileTicket_AutoEnqueue")));
    // The last stored value was false, so true shows that the removed key uses the fallback again.
    QCOMPARE(defaults.boolValue(QStringLiteral("AgileTicket_AutoEnqueue"), true), true);
}

void tst_UserDefaults::setFromManyThreads()
{
    UserDefaults &defaults = UserDefaults::standard();
    QObject receiver;
    int received = 0;
    // receiver belongs to the test's thread and the signal is emitted on a worker, so the default
    // connection queues the call. That is why received can be a plain int: one thread alone
    // changes it.
    connect(&defaults, &UserDefaults::changed, &receiver, [&received] { ++received; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &defaults] {
            // Each thread writes its own counter 51 times, from 0 to 50, and reads its neighbour's
            // in between; thread 3 reads counter0. Reads and writes of one key thus meet across
            // threads.
            for (int i = 0; i <= 50; ++i) {
                defaults.setValue(QStringLiteral("counter%1").arg(t), i);
                (void)defaults.intValue(QStringLiteral("counter%1").arg((t + 1) % 4));
            }
        });
    for (auto &thread : threads)
        thread.join();
    // The fallback -1 would show up for a counter that was never stored; 50 is the last value each
    // worker wrote.
    for (int t = 0; t < 4; ++t)
        QCOMPARE(defaults.intValue(QStringLiteral("counter%1").arg(t), -1), 50);
    // Emitted on the workers, delivered queued to this thread.
    QTRY_COMPARE(received, 4 * 51);
}

void tst_UserDefaults::environmentOverridesForTheProcessOnly()
{
    UserDefaults &defaults = UserDefaults::standard();
    const QString key = QStringLiteral("backendBaseURL");
    const QString file = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Doveraz/Doveraz.conf");
    defaults.setValue(key, QStringLiteral("https://api.example.com"));

    // The store is already in use when the variable is set, so the environment has to be looked at
    // on reading and not once at the start. The variable's name is DOVERAZ_SETTING_ followed by
    // the key.
    qputenv("DOVERAZ_SETTING_backendBaseURL", "http://127.0.0.1:4711");
    QCOMPARE(defaults.stringValue(key), QStringLiteral("http://127.0.0.1:4711"));
    QVERIFY(!defaults.contains(QStringLiteral("responsesBaseURL")));
    // A write while overridden lands in the file; the override still answers.
    defaults.setValue(key, QStringLiteral("https://other.example.com"));
    QCOMPARE(defaults.stringValue(key), QStringLiteral("http://127.0.0.1:4711"));
    QCOMPARE(QSettings(file, QSettings::IniFormat).value(key).toString(), QStringLiteral("https://other.example.com"));

    // An empty override is a value too: it hides the file's.
    qputenv("DOVERAZ_SETTING_backendBaseURL", "");
    QVERIFY(defaults.contains(key));
    QCOMPARE(defaults.stringValue(key, QStringLiteral("unused")), QString());

    // With the override gone, the value written while it was in force comes through, so that write
    // was kept and not swallowed.
    qunsetenv("DOVERAZ_SETTING_backendBaseURL");
    QCOMPARE(defaults.stringValue(key), QStringLiteral("https://other.example.com"));
}

DOVERAZ_TEST_MAIN(tst_UserDefaults)
#include "tst_UserDefaults.moc"
