/*
 * Checks how LocalNotificationService reaches the desktop's notification server over D-Bus, with a
 * fake server in its place. notify() returns at once and the post follows after a fixed delay, so
 * the tests wait on the fake's list with the event loop running, up to ten seconds.
 * requestPermission() tells its result as a line on the console, which a capture collects. init()
 * puts up a new server for each test and cleanup() takes it down; the last test removes it early
 * to see what happens without one.
 */
#include "Doveraz/App/LocalNotificationService.h"
#include "Platform/Foundation/Console.h"
#include "support/FakeNotificationServer.h"
#include "support/TestMain.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>
#include <thread>

using namespace doveraz;
using namespace doveraz::test;

class tst_LocalNotificationService : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeNotificationServer> m_server;

private slots:
    void init()
    {
        // cleanup() has destroyed the former server by now. Otherwise the new one would be built
        // while the old one still existed, since make_unique runs before the assignment.
        m_server = std::make_unique<FakeNotificationServer>();
        QVERIFY(m_server->isRegistered());
    }

    void cleanup() { m_server.reset(); }

    void arrivesAfterTheDelayWithItsTexts_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::newRow("ticket") << "Fix the login Completed" << "I changed LoginView.swift.";
        QTest::newRow("empty texts") << "" << "";
        QTest::newRow("markup stays text") << "<b>Ticket</b> Completed" << "a & b";
    }

    void arrivesAfterTheDelayWithItsTexts()
    {
        QFETCH(QString, title);
        QFETCH(QString, body);
        QElapsedTimer clock;
        clock.start();
        LocalNotificationService::notify(title, body);
        QVERIFY(m_server->notifications().isEmpty());

        QTRY_COMPARE_WITH_TIMEOUT(m_server->notifications().size(), 1, 10000);
        // The clock was started before notify(), so a post that keeps the delay cannot measure
        // short. Only the lower bound is checked, as polling adds time of its own.
        QVERIFY(clock.elapsed() >= LocalNotificationService::deliveryDelayMilliseconds);
        const auto notification = m_server->notifications().first();
        QCOMPARE(notification.title, title);
        QCOMPARE(notification.body, body);
        // 0 asks for a new notification; another number would replace the one with that id.
        QCOMPARE(notification.replacesId, 0u);
        QVERIFY(notification.hints.contains(QStringLiteral("sound-name")));
    }

    void bodyIsEscapedWhereTheServerReadsMarkup_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("body");
        const QStringList plain{QStringLiteral("body"), QStringLiteral("sound")};
        const QStringList markup{QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("sound")};
        // Both rows send the same body. Escaping the angle brackets first and the ampersand after
        // them would give "&amp;lt;b" here.
        QTest::newRow("server reads markup") << markup << "&lt;b&gt;Done&lt;/b&gt; &amp; tested";
        QTest::newRow("plain server") << plain << "<b>Done</b> & tested";
    }

    void bodyIsEscapedWhereTheServerReadsMarkup()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, body);
        m_server->setCapabilities(capabilities);
        LocalNotificationService::notify(QStringLiteral("<b>T</b> Complete"), QStringLiteral("<b>Done</b> & tested"));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->notifications().size(), 1, 10000);
        QCOMPARE(m_server->notifications().first().body, body);
        // The summary line is never markup.
        QCOMPARE(m_server->notifications().first().title, QStringLiteral("<b>T</b> Complete"));
    }

    void twoAtOnceStayTwo()
    {
        LocalNotificationService::notify(QStringLiteral("A Completed"), QStringLiteral("one"));
        // From a worker thread, as a background task would.
        std::thread worker([] { LocalNotificationService::notify(QStringLiteral("B Completed"), QStringLiteral("two")); });
        // The thread is gone before the wait begins, so the post must not need the calling thread
        // or its event loop.
        worker.join();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->notifications().size(), 2, 10000);
        QStringList titles;
        for (const auto &notification : m_server->notifications()) {
            QCOMPARE(notification.replacesId, 0u);
            titles << notification.title;
        }
        // The two posts may arrive in either order.
        titles.sort();
        QCOMPARE(titles, QStringList({QStringLiteral("A Completed"), QStringLiteral("B Completed")}));
    }

    void permissionIsGrantedWhileAServerRuns()
    {
        Console::Capture console;
        LocalNotificationService::requestPermission();
        QTRY_COMPARE(console.lines(), QStringList({QStringLiteral("All set!")}));
        LocalNotificationService::requestPermission();
        QTRY_COMPARE(console.lines(), QStringList({QStringLiteral("All set!"), QStringLiteral("All set!")}));
    }

    void withoutAServerNothingFails()
    {
        m_server.reset();
        Console::Capture console;
        LocalNotificationService::notify(QStringLiteral("Lost Completed"), QStringLiteral("nobody listens"));
        LocalNotificationService::requestPermission();
        QTRY_COMPARE(console.lines().size(), 1);
        // The wording is left open; it just has to differ from the success line and say something.
        QVERIFY(console.lines().first() != QStringLiteral("All set!"));
        QVERIFY(!console.lines().first().isEmpty());
        // The delayed post finds no server and is dropped quietly. A witness
        // asks the same absent server once the post's delay is over: the bus
        // answers in order, so by its answer the post has had its own.
        bool answered = false;
        // A coarse timer may fire up to five percent early and let the witness overtake the post,
        // hence the precise one.
        QTimer::singleShot(LocalNotificationService::deliveryDelayMilliseconds, Qt::PreciseTimer, this, [&answered] {
            auto *call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
                QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities"))));
            connect(call, &QDBusPendingCallWatcher::finished, call, [&answered](QDBusPendingCallWatcher *done) {
                // finished is also emitted for an error reply, and here that is the one expected.
                answered = true;
                done->deleteLater();
            });
        });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 10000);
        // Lets handlers that are still queued run, so that a late line would be counted below.
        QCoreApplication::processEvents();
        QCOMPARE(console.lines().size(), 1);
    }
};

DOVERAZ_TEST_MAIN(tst_LocalNotificationService)
#include "tst_LocalNotificationService.moc"
