#include "Doveraz/Account/AuthenticationManager.h"
#include "App/BackendFixture.h"
#include "support/TestMain.h"
#include "support/routes/AccountRoutes.h"

#include <QSignalSpy>

using namespace doveraz;
using namespace doveraz::test;

class tst_AuthenticationManager : public QObject
{
    Q_OBJECT

    BackendFixture m_fixture;
    TestBackend &m_backend = m_fixture.backend;

    static CurrentUser user(const QString &name)
    {
        CurrentUser user;
        user.username = name;
        user.hasConfirmedEmail = true;
        user.updatedAt = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
        return user;
    }

private slots:
    void initTestCase() { m_fixture.start(); }

    void init()
    {
        m_fixture.reset();
        m_fixture.storeToken(QString::fromLatin1(testSessionToken));
    }

    void startsLoadingWithNobody()
    {
        const AuthenticationManager manager;
        QCOMPARE(manager.status(), AuthStatus::loading);
        QVERIFY(!manager.currentUser());
        QVERIFY(!manager.errorMessage());
    }

    void checkSession_data()
    {
        QTest::addColumn<QVariant>("token");      // invalid: none stored
        QTest::addColumn<QByteArray>("reply");    // empty: the backend's own route
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("stored session") << QVariant(QString::fromLatin1(testSessionToken)) << QByteArray() << true;
        QTest::newRow("no token") << QVariant() << QByteArray() << false;
        QTest::newRow("rejected token") << QVariant(QStringLiteral("expired")) << QByteArray() << false;
        QTest::newRow("user without id") << QVariant(QStringLiteral("t")) << QByteArray(R"({"username":"ada","hasConfirmedEmail":false})") << true;
        QTest::newRow("no username") << QVariant(QStringLiteral("t")) << QByteArray(R"({"hasConfirmedEmail":true})") << false;
        QTest::newRow("no hasConfirmedEmail") << QVariant(QStringLiteral("t")) << QByteArray(R"({"username":"ada"})") << false;
        QTest::newRow("createdAt null") << QVariant(QStringLiteral("t"))
                                        << QByteArray(R"({"username":"ada","hasConfirmedEmail":true,"createdAt":null})") << true;
        QTest::newRow("createdAt with fraction") << QVariant(QStringLiteral("t"))
                                                 << QByteArray(R"({"username":"ada","hasConfirmedEmail":true,"createdAt":"2024-01-02T03:04:05.123Z"})")
                                                 << false;
        QTest::newRow("createdAt without zone") << QVariant(QStringLiteral("t"))
                                                << QByteArray(R"({"username":"ada","hasConfirmedEmail":true,"createdAt":"2024-01-02T03:04:05"})")
                                                << false;
    }

    void checkSession()
    {
        QFETCH(QVariant, token);
        QFETCH(QByteArray, reply);
        QFETCH(bool, signedIn);
        m_fixture.storeToken(token.isValid() ? std::optional<QString>(token.toString()) : std::nullopt);
        if (!reply.isEmpty())
            m_backend.enqueueReply(QStringLiteral("GET"), QStringLiteral("/users/me"), BackendReply::json(200, reply));

        AuthenticationManager manager;
        test::waitFor(manager.checkSession());

        QCOMPARE(manager.status(), signedIn ? AuthStatus::authenticated : AuthStatus::unauthenticated);
        QCOMPARE(manager.currentUser().has_value(), signedIn);
        QVERIFY(!manager.errorMessage());
        const auto requests = m_backend.requests(QStringLiteral("GET"), QStringLiteral("/users/me"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header(QStringLiteral("Authorization")).has_value(), token.isValid());
    }

    void checkSessionDecodesTheUser()
    {
        AuthenticationManager manager;
        test::waitFor(manager.checkSession());
        QVERIFY(manager.currentUser());
        const CurrentUser &user = *manager.currentUser();
        QCOMPARE(user.id, std::optional<QUuid>(QUuid(QString::fromLatin1(testUserId))));
        QCOMPARE(user.username, QString::fromLatin1(testUsername));
        QCOMPARE(user.email, std::optional<QString>(QString::fromLatin1(testUserEmail)));
        QVERIFY(user.hasConfirmedEmail);
        QCOMPARE(user.createdAt, std::optional<QDateTime>(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC)));
        QVERIFY(!user.updatedAt);
    }

    void unusableBaseURLSignsOut_data()
    {
        QTest::addColumn<QString>("baseURL");
        QTest::newRow("absent") << QString();
        QTest::newRow("not a URL") << QStringLiteral("::nope");
    }

    void unusableBaseURLSignsOut()
    {
        QFETCH(QString, baseURL);
        BackendFixture::useBackend(baseURL);
        AuthenticationManager manager;
        test::waitFor(manager.checkSession());
        QCOMPARE(manager.status(), AuthStatus::unauthenticated);
        QVERIFY(m_backend.requests().isEmpty());
    }

    void notifiesOnlyRealChanges()
    {
        AuthenticationManager manager;
        QSignalSpy status(&manager, &AuthenticationManager::statusChanged);
        QSignalSpy userChanged(&manager, &AuthenticationManager::currentUserChanged);

        manager.didLogin(user(QStringLiteral("ada")));
        QCOMPARE(status.size(), 1);
        QCOMPARE(userChanged.size(), 1);
        manager.didLogin(user(QStringLiteral("ada")));
        QCOMPARE(status.size(), 1);
        QCOMPARE(userChanged.size(), 1);

        CurrentUser later = user(QStringLiteral("ada"));
        later.updatedAt = later.updatedAt->addSecs(1);
        manager.didLogin(later);
        QCOMPARE(userChanged.size(), 2);
        // The same instant in another zone is the same date.
        CurrentUser sameInstant = later;
        sameInstant.updatedAt = later.updatedAt->toOffsetFromUtc(3600);
        manager.didLogin(sameInstant);
        QCOMPARE(userChanged.size(), 2);
    }

    void checkWhileLoadingDoesNotNotifyLoading()
    {
        AuthenticationManager manager;
        QSignalSpy status(&manager, &AuthenticationManager::statusChanged);
        test::waitFor(manager.checkSession());
        QCOMPARE(status.size(), 1);
        QCOMPARE(status.first().first().value<AuthStatus>(), AuthStatus::authenticated);
    }

    void logoutEndsTheSession()
    {
        AuthenticationManager manager;
        test::waitFor(manager.checkSession());
        QCOMPARE(manager.status(), AuthStatus::authenticated);

        test::waitFor(manager.logout());
        QCOMPARE(manager.status(), AuthStatus::unauthenticated);
        QVERIFY(!manager.currentUser());
        QVERIFY(!m_fixture.storedToken());
        const auto logout = m_backend.lastRequest(QStringLiteral("POST"), QStringLiteral("/users/logout"));
        QVERIFY(logout);
        QCOMPARE(logout->header(QStringLiteral("Authorization")),
                 std::optional<QString>(QStringLiteral("Bearer ") + QString::fromLatin1(testSessionToken)));
        QVERIFY(logout->body.isEmpty());
    }

    void logoutSignsOutWhateverTheBackendSays_data()
    {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("unreachable") << false << QByteArray();
        QTest::newRow("object instead of a string") << true << QByteArray(R"({"ok":true})");
        QTest::newRow("server error") << true << QByteArray();
    }

    void logoutSignsOutWhateverTheBackendSays()
    {
        QFETCH(bool, reachable);
        QFETCH(QByteArray, reply);
        AuthenticationManager manager;
        manager.didLogin(user(QStringLiteral("ada")));
        if (!reachable) {
            BackendFixture::useBackend(BackendFixture::closedPortURL());
        } else {
            m_backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/users/logout"),
                                   reply.isEmpty() ? BackendReply::json(500, "{}") : BackendReply::json(200, reply));
        }
        test::waitFor(manager.logout());
        QCOMPARE(manager.status(), AuthStatus::unauthenticated);
        QVERIFY(!manager.currentUser());
        QVERIFY(!m_fixture.storedToken());
    }
};

DOVERAZ_TEST_MAIN(tst_AuthenticationManager)
#include "tst_AuthenticationManager.moc"
