/*
 * Checks the JSON records exchanged during WebAuthn registration and sign-in, together with the
 * Base64URL functions and the error texts. For replies, a valid sample is altered in one place by
 * mutated() and handed to the decoder, so a refused row can be traced to that single change. For
 * bodies that are sent, a record is filled, encoded and written, and the parsed text is compared.
 * Tables and tests are paired by the _data suffix, and the tests share no changing state, only the
 * constant sample replies.
 */
#include "Doveraz/Account/AuthenticationCredentialDTO.h"
#include "Doveraz/Account/RegistrationCredentialDTO.h"
#include "Doveraz/Account/UserAuthResponse.h"
#include "Doveraz/Account/UserRegistrationData.h"
#include "Doveraz/Account/WebAuthnCreateResponse.h"
#include "Doveraz/Account/WebAuthnError.h"
#include "Doveraz/Account/WebAuthnRequestResponse.h"
#include "Platform/Foundation/Base64URL.h"
#include "support/JsonDecodes.h"
#include "support/TestMain.h"

#include <QRandomGenerator>

using namespace doveraz;

namespace {

// Has to decode as it stands, since creationOptions_data() changes one spot per row and
// creationOptionsFields() reads it unaltered. Renaming a key here also means changing the pointers
// in that table.
const char *const creationReply = R"({"publicKey":{"challenge":"Y2hhbGxlbmdl","rp":{"id":"localhost","name":"Doveraz"},
    "user":{"id":"dXNlcg","name":"ada@example.com","displayName":"Ada"},
    "pubKeyCredParams":[{"type":"public-key","alg":-7}],"timeout":60000}})";

// Carries the optional rpId and allowCredentials so that rows can remove them or set them to null.
// The single descriptor is what the pointer ending in /0/id reaches.
const char *const requestReply = R"({"publicKey":{"challenge":"Y2hhbGxlbmdl","rpId":"localhost",
    "allowCredentials":[{"type":"public-key","id":"Y3JlZA"}]}})";

// Has neither email nor createdAt; rows of authResponse_data() add them.
const char *const authReply = R"({"token":"t","user":{"username":"ada","hasConfirmedEmail":true}})";

// The reply with one change: the value at a JSON pointer removed (value empty) or replaced.
QByteArray mutated(const char *reply, const QString &pointer, const QByteArray &value)
{
    // Parsed afresh on each call, so a change made for one row cannot reach the next.
    Json json = parseJson(QByteArray(reply));
    const Json::json_pointer path(pointer.toStdString());
    // Removal goes through the parent, because erase() needs the containing object and the key;
    // for "/token" the parent is the root. This works for object members, not for array elements.
    // Assigning through a pointer creates a missing member, which is how rows add keys such as
    // "/status". To set an empty string, pass two quote characters, as no bytes at all means
    // removal.
    if (value.isEmpty())
        json[path.parent_pointer()].erase(path.back());
    else
        json[path] = parseJson(value);
    return writeJson(json);
}

} // namespace

class tst_WebAuthnRecords : public QObject
{
    Q_OBJECT

private slots:
    // An invalid QVariant stands for a refusal, which keeps it apart from text that decodes to no
    // bytes, as in the "empty" row.
    void decodeBase64URL_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("bytes");   // hex; invalid: does not decode
        QTest::newRow("empty") << "" << QVariant(QByteArray());
        // Two characters carry 12 bits: Q is 16, so 010000 010000 gives the byte 01000001, hex 41,
        // and four spare bits. Padding is optional, so the next row gives the same byte.
        QTest::newRow("unpadded one byte") << "QQ" << QVariant(QByteArray("41"));
        QTest::newRow("padded one byte") << "QQ==" << QVariant(QByteArray("41"));
        QTest::newRow("unpadded two bytes") << "QUI" << QVariant(QByteArray("4142"));
        QTest::newRow("whole group") << "QUJD" << QVariant(QByteArray("414243"));
        // The characters stand for 62, 63 and 60, or 111110 111111 111100, which gives fb ff and
        // two spare bits. The row below reaches the same bytes with + and /.
        QTest::newRow("url alphabet") << "-_8" << QVariant(QByteArray("fbff"));
        QTest::newRow("standard alphabet padded") << "+/8=" << QVariant(QByteArray("fbff"));
        // Both alphabets may be mixed in one text: 62, 63, 62, 63 fill exactly three bytes.
        QTest::newRow("standard alphabet unpadded") << "+/-_" << QVariant(QByteArray("fbffbf"));
        // One character left after the groups of four holds only 6 bits, too few for a byte, so
        // the whole text is refused instead of losing its tail.
        QTest::newRow("remainder one") << "QUJDR" << QVariant();
        QTest::newRow("single character") << "Q" << QVariant();
        QTest::newRow("padding alone") << "=" << QVariant();
        // Padding is accepted only at the very end and only as far as it completes a group of
        // four; this row and the next two break that.
        QTest::newRow("padding inside a group") << "Q=Q=" << QVariant();
        QTest::newRow("padding before more groups") << "QQ==QUJD" << QVariant();
        QTest::newRow("three padding characters") << "QQ===" << QVariant();
        QTest::newRow("blank inside") << "QU JD" << QVariant();
        // Whitespace is not trimmed, not even a final line break, so callers must pass the bare
        // text.
        QTest::newRow("line break at the end") << "QUJD\n" << QVariant();
        QTest::newRow("foreign character") << "QU*D" << QVariant();
        QTest::newRow("non-ASCII") << "QUJ\u00e9" << QVariant();
    }

    void decodeBase64URL()
    {
        QFETCH(QString, text);
        QFETCH(QVariant, bytes);
        // The namespace is needed: inside this class the plain name finds the test slot, not the
        // function under test.
        const std::optional<QByteArray> decoded = doveraz::decodeBase64URL(text);
        QCOMPARE(decoded.has_value(), bytes.isValid());
        // A refused text has no value to dereference. toHex() writes lower-case digits, so the
        // table must use them too.
        if (decoded)
            QCOMPARE(decoded->toHex(), bytes.toByteArray());
    }

    void encodeBase64URL_data()
    {
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("two padding characters dropped") << QByteArray("41") << "QQ";
        QTest::newRow("one padding character dropped") << QByteArray("4142") << "QUI";
        // Standard Base64 of these bytes is "+/+/"; the URL alphabet turns + into - and / into _.
        QTest::newRow("plus and slash replaced") << QByteArray("fbffbf") << "-_-_";
    }

    void encodeBase64URL()
    {
        QFETCH(QByteArray, hex);
        QFETCH(QString, text);
        QCOMPARE(doveraz::encodeBase64URL(QByteArray::fromHex(hex)), text);
    }

    void base64URLRoundTrip()
    {
        // The fixed seed gives the same bytes on each run, so a failure can be repeated. Lengths 0
        // to 63 cover every remainder modulo 3, and with it each padding case.
        QRandomGenerator random(7);
        for (int length = 0; length < 64; ++length) {
            QByteArray bytes(length, '\0');
            // The upper bound is exclusive, so values run from 0 to 255.
            for (char &byte : bytes)
                byte = static_cast<char>(random.bounded(256));
            const QString text = doveraz::encodeBase64URL(bytes);
            QVERIFY(!text.contains(QLatin1Char('=')) && !text.contains(QLatin1Char('+')) && !text.contains(QLatin1Char('/')));
            // The function returns an optional, so the expected bytes are wrapped in one; a
            // refusal then fails the comparison too.
            QCOMPARE(doveraz::decodeBase64URL(text), std::optional<QByteArray>(bytes));
        }
    }

    void creationOptions_data()
    {
        QTest::addColumn<QString>("pointer");
        QTest::addColumn<QByteArray>("value");   // empty: the key removed
        QTest::addColumn<bool>("decodes");
        // Replaces the timeout with another valid number, so the rest of the reply is tested as it
        // stands.
        QTest::newRow("as sent") << "/publicKey/timeout" << QByteArray("1") << true;
        // The list may be empty but must be there: the next two rows, with the key removed and
        // with null, are refused.
        QTest::newRow("empty pubKeyCredParams") << "/publicKey/pubKeyCredParams" << QByteArray("[]") << true;
        QTest::newRow("no pubKeyCredParams") << "/publicKey/pubKeyCredParams" << QByteArray() << false;
        QTest::newRow("null pubKeyCredParams") << "/publicKey/pubKeyCredParams" << QByteArray("null") << false;
        QTest::newRow("user without displayName") << "/publicKey/user/displayName" << QByteArray() << false;
        QTest::newRow("alg as text") << "/publicKey/pubKeyCredParams/0/alg" << QByteArray(R"("-7")") << false;
        // A fraction is refused, not cut down to -7.
        QTest::newRow("alg as fraction") << "/publicKey/pubKeyCredParams/0/alg" << QByteArray("-7.5") << false;
        QTest::newRow("param without type") << "/publicKey/pubKeyCredParams/0/type" << QByteArray() << false;
        QTest::newRow("rp without id") << "/publicKey/rp/id" << QByteArray() << false;
        QTest::newRow("rp without name") << "/publicKey/rp/name" << QByteArray() << false;
        QTest::newRow("challenge as number") << "/publicKey/challenge" << QByteArray("12") << false;
        QTest::newRow("challenge null") << "/publicKey/challenge" << QByteArray("null") << false;
        QTest::newRow("no publicKey") << "/publicKey" << QByteArray() << false;
        // The pointer names a key the sample lacks, so it is added. Unknown keys are ignored at
        // any depth tried here, even with nested values.
        QTest::newRow("unknown key deep inside") << "/publicKey/user/extra" << QByteArray(R"({"a":[1]})") << true;
        QTest::newRow("unknown key at the top") << "/status" << QByteArray(R"("ok")") << true;
    }

    void creationOptions()
    {
        QFETCH(QString, pointer);
        QFETCH(QByteArray, value);
        QFETCH(bool, decodes);
        // Refusal is compared as a plain bool, so these rows do not check which error the decoder
        // gives.
        QCOMPARE(test::decodes<WebAuthnCreateResponse>(mutated(creationReply, pointer, value)), decodes);
    }

    void creationOptionsFields()
    {
        const auto reply = decodeJsonText<WebAuthnCreateResponse>(QByteArray(creationReply));
        QCOMPARE(reply.publicKey.rp.id, QStringLiteral("localhost"));
        QCOMPARE(reply.publicKey.user.name, QStringLiteral("ada@example.com"));
        // A failed QCOMPARE leaves the function by default, so at(0) below is not reached when the
        // list is empty.
        QCOMPARE(reply.publicKey.pubKeyCredParams.size(), 1);
        QCOMPARE(reply.publicKey.pubKeyCredParams.at(0).alg, -7);
    }

    void requestOptions_data()
    {
        QTest::addColumn<QString>("pointer");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QString>("rpId");   // what the reply gives; empty: none
        QTest::newRow("as sent") << "/publicKey/extra" << QByteArray("1") << true << "localhost";
        // A missing rpId and a null one mean the same: the reply decodes and holds no value.
        QTest::newRow("no rpId") << "/publicKey/rpId" << QByteArray() << true << "";
        QTest::newRow("null rpId") << "/publicKey/rpId" << QByteArray("null") << true << "";
        QTest::newRow("no allowCredentials") << "/publicKey/allowCredentials" << QByteArray() << true << "localhost";
        QTest::newRow("null allowCredentials") << "/publicKey/allowCredentials" << QByteArray("null") << true << "localhost";
        QTest::newRow("empty allowCredentials") << "/publicKey/allowCredentials" << QByteArray("[]") << true << "localhost";
        // The list is optional, but a descriptor inside it has to be complete. For refused rows
        // the last column is only a filler and is not compared.
        QTest::newRow("descriptor without id") << "/publicKey/allowCredentials/0/id" << QByteArray() << false << "";
        QTest::newRow("rpId as number") << "/publicKey/rpId" << QByteArray("1") << false << "";
        QTest::newRow("no challenge") << "/publicKey/challenge" << QByteArray() << false << "";
    }

    void requestOptions()
    {
        QFETCH(QString, pointer);
        QFETCH(QByteArray, value);
        QFETCH(bool, decodes);
        QFETCH(QString, rpId);
        const QByteArray reply = mutated(requestReply, pointer, value);
        QCOMPARE(test::decodes<WebAuthnRequestResponse>(reply), decodes);
        // decodeJsonText() throws on a refused reply, so the field is read only where decoding is
        // expected to work. value_or() turns an absent rpId into the empty text used in the table.
        if (decodes)
            QCOMPARE(decodeJsonText<WebAuthnRequestResponse>(reply).publicKey.rpId.value_or(QString()), rpId);
    }

    void authResponse_data()
    {
        QTest::addColumn<QString>("pointer");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("decodes");
        // Adds an email to the sample, which has none. The row also shows that createdAt may be
        // missing.
        QTest::newRow("as sent") << "/user/email" << QByteArray(R"("ada@example.com")") << true;
        QTest::newRow("user without username") << "/user/username" << QByteArray() << false;
        QTest::newRow("no token") << "/token" << QByteArray() << false;
        QTest::newRow("token null") << "/token" << QByteArray("null") << false;
        // Only whole seconds are accepted: the same instant with .5 is refused, while the next row
        // without it decodes.
        QTest::newRow("createdAt with fraction") << "/user/createdAt" << QByteArray(R"("2024-01-02T03:04:05.5Z")") << false;
        QTest::newRow("createdAt as instant") << "/user/createdAt" << QByteArray(R"("2024-01-02T03:04:05Z")") << true;
    }

    void authResponse()
    {
        QFETCH(QString, pointer);
        QFETCH(QByteArray, value);
        QFETCH(bool, decodes);
        QCOMPARE(test::decodes<UserAuthResponse>(mutated(authReply, pointer, value)), decodes);
    }

    // Bodies are written to text and parsed again before the checks, so these cover what is really
    // sent, and key order does not matter.
    void writtenBodies()
    {
        AuthenticationCredentialDTO assertion;
        assertion.id = assertion.rawId = QStringLiteral("aWQ");
        assertion.response = {QStringLiteral("Y2Q"), QStringLiteral("YWQ"), QStringLiteral("c2ln"), std::nullopt};
        Json json = parseJson(writeJson(encodeJson(assertion)));
        // The type was not set above, so it has to come from the record or its encoder.
        QCOMPARE(json.at("type"), Json("public-key"));
        // An absent userHandle leaves its key out instead of writing null; the size of 3 also
        // rules out other extra keys.
        QVERIFY(!json.at("response").contains("userHandle"));
        QCOMPARE(json.at("response").size(), 3u);

        // Once it has a value, the same record must write the key.
        assertion.response.userHandle = QStringLiteral("dQ");
        json = parseJson(writeJson(encodeJson(assertion)));
        QCOMPARE(json.at("response").at("userHandle"), Json("dQ"));

        RegistrationCredentialDTO registration;
        registration.id = registration.rawId = QStringLiteral("aWQ");
        registration.response = {QStringLiteral("Y2Q"), QStringLiteral("YXR0")};
        // Compares whole objects, so an additional or missing key fails as well as a wrong value.
        QCOMPARE(parseJson(writeJson(encodeJson(registration))),
                 parseJson(R"({"id":"aWQ","rawId":"aWQ","type":"public-key",)"
                           R"("response":{"clientDataJSON":"Y2Q","attestationObject":"YXR0"}})"));

        // The blanks around the address are there on purpose: encoding must pass email and
        // username on unchanged, without trimming.
        const UserRegistrationData user{QStringLiteral("  ada@example.com "), QStringLiteral("pw"), QStringLiteral("  ada@example.com ")};
        QCOMPARE(parseJson(writeJson(encodeJson(user))),
                 parseJson(R"({"email":"  ada@example.com ","password":"pw","username":"  ada@example.com "})"));
    }

    void errorDescriptions_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("description");
        // Builds the expected text from the number, so code 3 ends in "error 3.)". These numbers
        // are fixed by the test, and reordering the kinds would change the texts.
        const auto line = [](int code) {
            return QStringLiteral("The operation couldn't be completed. (Doveraz.WebAuthnError error %1.)").arg(code);
        };
        QTest::newRow("authorizationFailed") << 0 << line(0);
        QTest::newRow("networkError") << 1 << line(1);
        QTest::newRow("unknown") << 2 << line(2);
        QTest::newRow("invalidChallenge") << 3 << line(3);
        QTest::newRow("encodingError") << 4 << line(4);
        QTest::newRow("noWindow") << 5 << line(5);
    }

    void errorDescriptions()
    {
        QFETCH(int, kind);
        QFETCH(QString, description);
        // The carried error never shows through.
        const auto carried = std::make_exception_ptr(Error(QStringLiteral("Doveraz.Other"), 9, QStringLiteral("secret detail")));
        // The position in this array is the kind's number, because the row's kind picks the
        // element: 3 takes invalidChallenge(). A new kind needs its entry at the matching place
        // and its own row in the table.
        const WebAuthnError errors[] = {WebAuthnError::authorizationFailed(carried), WebAuthnError::networkError(carried),
                                        WebAuthnError::unknown(), WebAuthnError::invalidChallenge(),
                                        WebAuthnError::encodingError(), WebAuthnError::noWindow()};
        const WebAuthnError &error = errors[kind];
        QCOMPARE(static_cast<int>(error.kind()), kind);
        QCOMPARE(error.domain(), QStringLiteral("Doveraz.WebAuthnError"));
        // No message is set even where an error is carried, so describe() has only the domain and
        // the number to work with.
        QVERIFY(!error.message());
        QCOMPARE(describe(error), description);
    }
};

// As the class is defined in this .cpp file, the .moc include that follows supplies its
// meta-object code and must come after the class.
DOVERAZ_TEST_MAIN(tst_WebAuthnRecords)
#include "tst_WebAuthnRecords.moc"
