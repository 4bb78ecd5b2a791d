/*
 * Fixes the chat messages that ChatGPTService builds for three kinds of request: questions about
 * given sources, the generation of data models, and the update of a controller. Order, roles and
 * wording are compared, short texts in full and long ones by length plus telling passages, so that
 * an accidental edit to a prompt shows up. The functions under test are called statically with
 * plain values, and the tests share just two small helpers, one that builds a model and one that
 * lists the roles.
 */
#include "Doveraz/LLM/ChatGPTService.h"
#include "support/TestMain.h"

using namespace doveraz;

namespace {

// The braces fill the fields by position, the first one left empty, so a change to the order of
// fields in GeneratedModel has to be followed here.
ModelListRequest::GeneratedModel model(const QString &name, const QString &source)
{
    return {{}, name, source, QStringLiteral("migration of ") + name};
}

// Reduces a conversation to its roles, so that number and order of the messages are checked in one
// comparison.
QStringList roles(const QList<ChatGPTMessage> &messages)
{
    QStringList list;
    for (const ChatGPTMessage &message : messages)
        list.append(message.role);
    return list;
}

} // namespace

class tst_PromptBuilders : public QObject
{
    Q_OBJECT

private slots:
    void contextMessagesNumberTheSources();
    void dataModelMessagesHaveTheirFixedTexts();
    void exampleModelHasItsShape();
    void controllerUpdateMessagesFollowTheRelations_data();
    void controllerUpdateMessagesFollowTheRelations();
};

void tst_PromptBuilders::contextMessagesNumberTheSources()
{
    const auto messages = ChatGPTService::contextMessages({"file one", "file two"}, "Why?", {});
    // One system message, one message for each source, then the prompt, which is sent as
    // "developer" and not as "user".
    QCOMPARE(roles(messages), (QStringList{"system", "developer", "developer", "developer"}));
    QCOMPARE(messages[0].content.size(), 113);
    QCOMPARE(messages[0].content, QStringLiteral("You are an expert developer who reads file context provided by a "
                                                 "user, then responds to their prompted questions."));
    // Sources are numbered from 1, while the list index of the first one is 0.
    QCOMPARE(messages[1].content, QStringLiteral("Context Source 1:\n\nfile one"));
    QCOMPARE(messages[2].content, QStringLiteral("Context Source 2:\n\nfile two"));
    QCOMPARE(messages[3].content, QStringLiteral("Prompt:\n\nWhy?"));

    // ChatGPTMessage takes its content first and its role second.
    const QList<ChatGPTMessage> history{{"earlier", "user"}, {"answer", "assistant"}};
    const auto withHistory = ChatGPTService::contextMessages({}, "Next", history);
    QCOMPARE(roles(withHistory), (QStringList{"system", "user", "assistant", "developer"}));
    // Earlier messages are passed on unchanged between the system message and the prompt; the
    // system message shifts the index by one.
    QCOMPARE(withHistory[2], history[1]);
    // An empty prompt still gets its message, so the smallest conversation has two.
    QCOMPARE(ChatGPTService::contextMessages({}, "", {}).size(), 2);
}

void tst_PromptBuilders::dataModelMessagesHaveTheirFixedTexts()
{
    const auto messages = ChatGPTService::dataModelMessages("A recipe app");
    QCOMPARE(roles(messages), (QStringList{"system", "developer", "developer", "developer", "developer", "developer",
                                           "developer", "developer", "developer", "user"}));
    QList<qsizetype> lengths;
    // Covers the nine fixed texts; the tenth message is the caller's own description and varies in
    // length.
    for (qsizetype i = 0; i < 9; ++i)
        lengths.append(messages[i].content.size());
    QCOMPARE(lengths, (QList<qsizetype>{953, 2676, 1140, 638, 880, 706, 622, 243, 1005}));
    QCOMPARE(messages[9].content, QStringLiteral("A recipe app"));
    QVERIFY(messages[0].content.contains(QStringLiteral("You always use **camel case** for naming variables.")));
    QVERIFY(messages[0].content.endsWith(QStringLiteral("<ModelA><ModelB>Migration.swift")));
    QVERIFY(messages[2].content.startsWith(QStringLiteral("import Fluent\nimport Quillmark\n\n")));
    QVERIFY(messages[2].content.contains(
        QStringLiteral(".field(\"user_id\", .uuid, .references(QuillmarkUser.schema, \"id\", onDelete: .cascade))")));
    QVERIFY(messages[3].content.endsWith(QStringLiteral("    }\n}\n")));
    // This text ends without a line feed, unlike the one before it; such ends are part of the
    // exact prompt.
    QVERIFY(!messages[4].content.endsWith(u'\n'));
    // The eight leading blanks belong to the text and must survive any reformatting of the source.
    QVERIFY(messages[5].content.startsWith(QStringLiteral("        When creating relations")));
    QVERIFY(messages[6].content.contains(QStringLiteral("User \u2192 Profile")));
    QVERIFY(messages[8].content.contains(QStringLiteral("Students \u2194 Courses")));

    // An empty description is not dropped: the list keeps its ten messages and ends with an empty
    // user message.
    const auto empty = ChatGPTService::dataModelMessages("");
    QCOMPARE(empty.size(), 10);
    QCOMPARE(empty[9], (ChatGPTMessage{"", "user"}));
}

void tst_PromptBuilders::exampleModelHasItsShape()
{
    // The example is the second message. The content is copied, as the list it comes from is gone
    // after this statement.
    const QString source = ChatGPTService::dataModelMessages("x")[1].content;
    QVERIFY(source.startsWith(QStringLiteral(
        "import Fluent\nimport Vapor\nimport Quillmark\n\n/// This is an example Vapor Model demonstrating correct "
        "coding patterns to follow.\n\nfinal class AppUser: Model, Content, @unchecked Sendable {\n")));
    QVERIFY(source.endsWith(QStringLiteral(
        "    }\n}\n\n/// Always include a DTO for simplified communication with the front end.\nstruct AppUserDTO: "
        "Content {\n    var id: UUID?\n    var email: String?\n    var phone: String?\n    var displayName: "
        "String?\n    var avatarUrl: String?\n    var isOnboarded: Bool?\n    var lastActiveAt: Date?\n}\n")));

    QStringList lines = source.split(u'\n');
    // Splitting after a final line feed leaves one empty piece, which is taken off here so that
    // the count below is that of real lines.
    QCOMPARE(lines.takeLast(), QString());   // every line ends with a line feed
    QCOMPARE(lines.size(), 93);
    // Collects the lines that consist of exactly four blanks, numbered from 1. An editor that
    // strips trailing blanks would empty them without any visible change.
    QStringList fourSpaceLines;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i] == QLatin1String("    "))
            fourSpaceLines.append(QString::number(i + 1));
    }
    QCOMPARE(fourSpaceLines, (QStringList{"32", "45", "49", "54", "73"}));

    // The markers and keys, in their order.
    const QStringList inOrder{
        "    /// Always include a static let schema, that is a snake cased plural of the model name. \n",
        "\"app_users\"",
        "    /// Always include the @ID field, named id, as an optional UUID?     \n",
        "var id: UUID?",
        "\"email\"", "\"phone\"", "\"display_name\"", "\"avatar_url\"", "\"last_active_at\"", "\"is_onboarded\"",
        "\"user_id\"", "var user: QuillmarkUser",
        "    /// Example Relations\n", "var pets: [Pets]", "AppUserAppUser", "var appUsers: [AppUser]",
        "var onboardingAnswers: [OnboardingAnswer]",
        "    /// Always include the createdAt and updatedAt timestamps\n", "\"created_at\"", "\"updated_at\"",
        "init() { }", "self.isOnboarded = false", "AppUserDTO) {",
    };
    // Each search starts behind the previous match, so the markers must follow one another. "var
    // id: UUID?" also stands in the DTO at the end: if it were found just there, the search for
    // "email" in quotes would fail, as nothing after that point contains it.
    qsizetype at = 0;
    for (const QString &marker : inOrder) {
        const qsizetype found = source.indexOf(marker, at);
        // Prints the marker that is absent or out of order.
        QVERIFY2(found >= 0, qPrintable(marker));
        at = found + marker.size();
    }
}

void tst_PromptBuilders::controllerUpdateMessagesFollowTheRelations_data()
{
    QTest::addColumn<QList<AutogenRelationStruct>>("relations");
    QTest::addColumn<QStringList>("relatedMessages");

    // Shared by two rows, which expect the same message for "TAG" and for "tag".
    const QString tagMessage = QStringLiteral("Related model: Tag\n\nRelation: sibling\n\nFull model source:\nclass Tag");
    QTest::newRow("no relations") << QList<AutogenRelationStruct>() << QStringList();
    // The heading shows the name from the model list with a capital first letter, "Tag", not the
    // spelling used in the relation.
    QTest::newRow("destination matched without regard to case")
        << QList<AutogenRelationStruct>{{"post", "TAG", RelationType::sibling, false}} << QStringList{tagMessage};
    // Four relations give three messages: "nothing" matches no model and is skipped, while "other"
    // as origin does not matter. The messages follow the order of the relations, not that of the
    // models, where Post comes first.
    QTest::newRow("unknown destination adds nothing, order kept, origin not compared")
        << QList<AutogenRelationStruct>{{"post", "nothing", RelationType::child, true},
                                        {"other", "comment", RelationType::children, true},
                                        {"post", "tag", RelationType::sibling, false},
                                        {"post", "post", RelationType::parent, false}}
        << QStringList{QStringLiteral("Related model: Comment\n\nRelation: children\n\nFull model source:\nclass Comment"),
                       tagMessage,
                       QStringLiteral("Related model: Post\n\nRelation: parent\n\nFull model source:\nclass Post")};
    // An underscore has no upper case, so the name stays as it is; the capital in "class Link"
    // comes from the model source.
    QTest::newRow("name without a capital form kept")
        << QList<AutogenRelationStruct>{{"post", "_link", RelationType::child, true}}
        << QStringList{QStringLiteral("Related model: _link\n\nRelation: child\n\nFull model source:\nclass Link")};
}

void tst_PromptBuilders::controllerUpdateMessagesFollowTheRelations()
{
    QFETCH(QList<AutogenRelationStruct>, relations);
    QFETCH(QStringList, relatedMessages);

    // The parent is also in the model list, which lets a relation that points to "post" find it.
    const auto post = model("post", "class Post");
    const QList<ModelListRequest::GeneratedModel> models{post, model("comment", "class Comment"),
                                                         model("tag", "class Tag"), model("_link", "class Link")};
    const auto messages = ChatGPTService::controllerUpdateMessages("struct PostController {}", post, models, relations);

    // The three fixed messages are the parent, the developer note and the closing request, so
    // three related models make six in all. A failed QCOMPARE leaves the method, which keeps the
    // indexing below within bounds.
    QCOMPARE(messages.size(), relatedMessages.size() + 3);
    QCOMPARE(messages.first(),
             (ChatGPTMessage{"Parent model name: Post\n\nParent model Swift source:\nclass Post", "developer"}));
    QCOMPARE(messages[1].role, QStringLiteral("developer"));
    // The length guards the middle of the note, as just its beginning and end are compared.
    QCOMPARE(messages[1].content.size(), 426);
    QVERIFY(messages[1].content.startsWith(QStringLiteral("Important Developer Note:\n\n")));
    QVERIFY(messages[1].content.endsWith(QStringLiteral("    throw UserError.notFound\n}")));
    QStringList related;
    // Runs over what lies between the two opening messages and the closing one; without relations
    // it runs zero times and the list stays empty.
    for (qsizetype i = 2; i < messages.size() - 1; ++i) {
        QCOMPARE(messages[i].role, QStringLiteral("developer"));
        related.append(messages[i].content);
    }
    QCOMPARE(related, relatedMessages);
    QCOMPARE(messages.last().role, QStringLiteral("user"));
    // The controller source comes last, directly behind the instruction, and is the one part of
    // this message that varies.
    QCOMPARE(messages.last().content,
             QStringLiteral("Please update the following controller to add routes that allow for creating related "
                            "models and attaching to the parent (based on the context you received in the system and "
                            "developer messages):\n\nstruct PostController {}"));
}

DOVERAZ_TEST_MAIN(tst_PromptBuilders)
#include "tst_PromptBuilders.moc"
