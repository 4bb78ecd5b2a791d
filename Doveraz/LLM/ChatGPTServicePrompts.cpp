/*
 * Builds the message lists for three kinds of chat request: a question about given contexts, data
 * models from an app description, and a controller extended with routes for related models. The
 * fixed texts sit behind helper functions that build each one once and hand it out by reference.
 * The public functions pair these texts with roles and add the caller's strings. They work on
 * their arguments alone and send nothing; what they decide is the wording and the order of the
 * conversation.
 */
#include "Doveraz/LLM/ChatGPTService.h"

#include <algorithm>

// The fixed texts of the prompts sent to language models. They are part of
// what the models are asked, so every character counts.

namespace doveraz {

namespace {

// The static local is set up on the first call, which the language makes thread-safe, and the
// returned reference stays valid until static destruction. The other fixed texts follow the same
// pattern.
const QString &contextSystemPrompt()
{
    // Adjacent literals are joined with nothing between them, so the blank before a closing quote
    // is the word gap. Without the one after prompted, the model would read promptedquestions.
    static const QString text = QStringLiteral(
        "You are an expert developer who reads file context provided by a user, then responds to their prompted "
        "questions.");
    return text;
}

// This text speaks of example code that it does not contain. The examples arrive in the developer
// messages that dataModelMessages adds after it, so keep the two in step.
const QString &dataModelSystemPrompt()
{
    // The angle brackets are sent as they stand and nothing here replaces them. For AppUser and
    // Event the naming rule gives AppUserEvent.swift and AppUserEventMigration.swift.
    static const QString text = QStringLiteral(
        "You are a specialized coding expert that returns data models for an app, based on a detailed "
        "description of the app. You always use **camel case** for naming variables. You always return the "
        "data in the format specified in the request (using structured JSON for example). Since you are the "
        "coding expert, it is necessary to take time to evaluate your response prior to sending it, ensuring "
        "that all of the individual models make sense when implemented together within a mobile app. When "
        "generating source for a model or migration, please ensure that the coding patterns described in the "
        "developer models are strictly adhered to. Example code is provided as necessary to help guide the "
        "process of writing models. At times, models will be related via a sibling relation, which is to "
        "say, through a pivot table. It is important to also return the pivot models with the following "
        "naming convention: <ModelA><ModelB>.swift and <ModelA><ModelB>Migration.swift");
    return text;
}

// The Swift model that generated ones should imitate. The /// lines inside the literal are
// instructions to the language model, so editing them changes what it is asked to do.
const QString &exampleModelSource()
{
    // Every Swift line needs its own \n, since the break between two C++ literals adds nothing. An
    // escaped backslash arrives as one: \\.$appUser in this source is the key path \.$appUser in
    // the prompt.
    static const QString text = QStringLiteral(
        "import Fluent\n"
        "import Vapor\n"
        "import Quillmark\n"
        "\n"
        "/// This is an example Vapor Model demonstrating correct coding patterns to follow.\n"
        "\n"
        "final class AppUser: Model, Content, @unchecked Sendable {\n"
        "    /// Always include a static let schema, that is a snake cased plural of the model name. \n"
        "    static let schema = \"app_users\"\n"
        "\n"
        "    /// Always include the @ID field, named id, as an optional UUID?     \n"
        "    @ID(key: .id)\n"
        "    var id: UUID?\n"
        "\n"
        "    @OptionalField(key: \"email\")\n"
        "    var email: String?\n"
        "\n"
        "    @OptionalField(key: \"phone\")\n"
        "    var phone: String?\n"
        "\n"
        "    @OptionalField(key: \"display_name\")\n"
        "    var displayName: String?\n"
        "\n"
        "    @OptionalField(key: \"avatar_url\")\n"
        "    var avatarUrl: String?\n"
        "\n"
        "    @OptionalField(key: \"last_active_at\")\n"
        "    var lastActiveAt: Date?\n"
        "\n"
        "    @OptionalField(key: \"is_onboarded\")\n"
        "    var isOnboarded: Bool?\n"
        "    \n"
        "    @Parent(key: \"user_id\")\n"
        "    var user: QuillmarkUser\n"
        "\n"
        "    /// Example Relations\n"
        "    @Children(for: \\.$appUser)\n"
        "    var pets: [Pets]\n"
        "\n"
        "    @Siblings(through: AppUserAppUser.self, from: \\.$app1User, to: \\.$app2User)\n"
        "    var appUsers: [AppUser]\n"
        "\n"
        "    @Children(for: \\.$appUser)\n"
        "    var onboardingAnswers: [OnboardingAnswer]\n"
        "    \n"
        "    /// Always include the createdAt and updatedAt timestamps\n"
        "    @Timestamp(key: \"created_at\", on: .create)\n"
        "    var createdAt: Date?\n"
        "    \n"
        "    @Timestamp(key: \"updated_at\", on: .update)\n"
        "    var updatedAt: Date?\n"
        "\n"
        "    init() { }\n"
        "    \n"
        "    init(\n"
        "        id: UUID? = nil,\n"
        "        email: String? = nil,\n"
        "        phone: String? = nil,\n"
        "        displayName: String? = nil,\n"
        "        avatarUrl: String? = nil,\n"
        "        createdAt: Date? = nil,\n"
        "        lastActiveAt: Date? = nil,\n"
        "        isOnboarded: Bool? = nil) {\n"
        "        self.id = id\n"
        "        self.email = email\n"
        "        self.phone = phone\n"
        "        self.displayName = displayName\n"
        "        self.avatarUrl = avatarUrl\n"
        "        self.createdAt = createdAt\n"
        "        self.lastActiveAt = lastActiveAt\n"
        "        self.isOnboarded = false\n"
        "    }\n"
        "    \n"
        "    func update(with dto: AppUserDTO) {\n"
        "        if let email = dto.email { self.email = email }\n"
        "        if let phone = dto.phone { self.phone = phone }\n"
        "        if let displayName = dto.displayName { self.displayName = displayName }\n"
        "        if let avatarUrl = dto.avatarUrl { self.avatarUrl = avatarUrl }\n"
        "        if let isOnboarded = dto.isOnboarded { self.isOnboarded = isOnboarded }\n"
        "        if let lastActiveAt = dto.lastActiveAt { self.lastActiveAt = lastActiveAt }\n"
        "    }\n"
        "}\n"
        "\n"
        "/// Always include a DTO for simplified communication with the front end.\n"
        "struct AppUserDTO: Content {\n"
        "    var id: UUID?\n"
        "    var email: String?\n"
        "    var phone: String?\n"
        "    var displayName: String?\n"
        "    var avatarUrl: String?\n"
        "    var isOnboarded: Bool?\n"
        "    var lastActiveAt: Date?\n"
        "}\n");
    return text;
}

// The table for exampleModelSource. Its field names repeat the keys in that model, such as
// display_name for displayName, so a field added or renamed in one text needs the same change in
// the other.
const QString &exampleMigrationSource()
{
    static const QString text = QStringLiteral(
        "import Fluent\n"
        "import Quillmark\n"
        "\n"
        "/// This is an example Vapor Migration, containing coding patterns to follow.\n"
        "\n"
        "/// Follow this naming convention when defining the migration (e.g. AppUserMigration_V0_0_1)\n"
        "\n"
        "struct AppUserMigration_V0_0_1: Migration {\n"
        "    func prepare(on database: Database) -> EventLoopFuture<Void> {\n"
        "        return database.schema(AppUser.schema)\n"
        "            /// There should always be an id() field\n"
        "            .id()\n"
        "\n"
        "            .field(\"email\", .string)\n"
        "\n"
        "            .field(\"phone\", .string)\n"
        "\n"
        "            .field(\"display_name\", .string)\n"
        "\n"
        "            .field(\"avatar_url\", .string)\n"
        "\n"
        "            .field(\"last_active_at\", .datetime)\n"
        "\n"
        "            .field(\"is_onboarded\", .bool)\n"
        "\n"
        "            .field(\"user_id\", .uuid, .references(QuillmarkUser.schema, \"id\", onDelete: .cascade))\n"
        "\n"
        "            /// There should always be created_at and updated_at timestamps\n"
        "            .field(\"created_at\", .datetime, .required)\n"
        "\n"
        "            .field(\"updated_at\", .datetime, .required)\n"
        "\n"
        "            .create()\n"
        "    }\n"
        "    \n"
        "    func revert(on database: Database) -> EventLoopFuture<Void> {\n"
        "        return database.schema(AppUser.schema).delete()\n"
        "    }\n"
        "}");
    return text;
}

// The pivot model for a many-to-many relation, where each row joins one pair of records by their
// ids. It illustrates the pivot rule at the end of dataModelSystemPrompt.
const QString &exampleJoinModelSource()
{
    static const QString text = QStringLiteral(
        "import Vapor\n"
        "import Fluent\n"
        "\n"
        "final class AppUserEvent: Model, Content, @unchecked Sendable {\n"
        "    static let schema = \"app_user+event\"\n"
        "    \n"
        "    @ID\n"
        "    var id: UUID?\n"
        "\n"
        "    @Parent(key: \"app_user_id\")\n"
        "    var appUser: AppUser\n"
        "\n"
        "    @Parent(key: \"event_id\")\n"
        "    var gathering: Event\n"
        "    \n"
        "    @Timestamp(key: \"created_at\", on: .create)\n"
        "    var createdAt: Date?\n"
        "    \n"
        "    @Timestamp(key: \"updated_at\", on: .update)\n"
        "    var updatedAt: Date?\n"
        "    \n"
        "    init() { }\n"
        "    \n"
        "    init(id: UUID? = nil, appUser: AppUser, event: Event) throws {\n"
        "        self.id = id\n"
        "        self.$appUser.id = try appUser.requireID()\n"
        "        self.$event.id = event.id!\n"
        "    }\n"
        "}\n");
    return text;
}

// The table for exampleJoinModelSource. The columns app_user_id and event_id must stay equal to
// the keys of its two @Parent properties.
const QString &exampleJoinMigrationSource()
{
    static const QString text = QStringLiteral(
        "import Fluent\n"
        "\n"
        "struct AppUserEventMigration_V0_0_1: Migration {\n"
        "    func prepare(on database: Database) -> EventLoopFuture<Void> {\n"
        "        return database.schema(AppUserEvent.schema)\n"
        "            .id()\n"
        "            \n"
        "            .field(\"app_user_id\", .uuid, .references(AppUser.schema, \"id\", onDelete: .cascade))\n"
        "            \n"
        "            .field(\"event_id\", .uuid, .references(Gathering.schema, \"id\", onDelete: .cascade))\n"
        "            \n"
        "            /// Default to enforcing uniqueness on both the modelA and modelB values.\n"
        "            .unique(on: \"app_user_id\", \"event_id\")\n"
        "            \n"
        "            .field(\"created_at\", .datetime, .required)\n"
        "            \n"
        "            .field(\"updated_at\", .datetime, .required)\n"
        "            \n"
        "            .create()\n"
        "    }\n"
        "\n"
        "    func revert(on database: Database) -> EventLoopFuture<Void> {\n"
        "        return database.schema(AppUserEvent.schema).delete()\n"
        "    }\n"
        "}");
    return text;
}

// Defines child, children and sibling, the terms used by the three lists of examples, and so comes
// before them in dataModelMessages. The relation runs from the current model, as the parent, to
// the related one.
const QString &relationChoiceGuide()
{
    static const QString text = QStringLiteral(
        "        When creating relations between the models, take time to evaluate whether a child "
        "(one-to-one), children (one-to-many), or sibling (many-to-many) makes the most sense. Relations are "
        "always from the current model to the related model (e.g. a child relation means the current model "
        "is the parent of the related model). If one model object (e.g. a tag) could be attached to several "
        "other models (e.g. a post) you would use a sibling relation. Another way to tell if a relation "
        "should be a sibling relation is if multiple unique models reference the same model as a children "
        "relation. Conversely, if only one model has another model as a relation, then it is likely either a "
        "child or children relation.");
    return text;
}

const QString &childRelationExamples()
{
    // The arrows are not ASCII, so the compiler must read this source as UTF-8 or the literal
    // would hold other characters. This also applies to the two lists that follow.
    static const QString text = QStringLiteral(
        "        Child relation examples (one-to-one, where this record owns exactly one subordinate record):\n"
        "\n"
        "        User → Profile (each user has one profile record)\n"
        "\n"
        "        Order → Payment (each order has exactly one payment record)\n"
        "\n"
        "        Employee → Address (canonical mailing address kept in a separate row/doc)\n"
        "\n"
        "        Company → BrandingConfig (one config blob per company)\n"
        "\n"
        "        Vehicle → Registration (one active registration record)\n"
        "\n"
        "        Account → Settings (one settings row per account)\n"
        "\n"
        "        Person → Passport (one current passport per person)\n"
        "\n"
        "        AppUser → UsageLimits (one limits row per user/plan)");
    return text;
}

// Here several rows may share a parent, but each still has just one: an order has many OrderItems,
// and an item belongs to a single order.
const QString &childrenRelationExamples()
{
    static const QString text = QStringLiteral(
        "        Children relation examples (one-to-many, where each child row/document belongs to exactly "
        "one parent):\n"
        "\n"
        "        User → Posts\n"
        "\n"
        "        Company → Employees\n"
        "\n"
        "        Order → OrderItems\n"
        "\n"
        "        Project → Tasks\n"
        "\n"
        "        Category → Products");
    return text;
}

// The two-headed arrow marks relations in which both sides can have many of the other, so a
// foreign key on one side is not enough and a pivot table is needed. Users ↔ Users shows that both
// sides may be the same model.
const QString &siblingRelationExamples()
{
    static const QString text = QStringLiteral(
        "        Here are Sibling (many-to-many) relation examples:\n"
        "\n"
        "        Students ↔ Courses: a student takes many courses; a course has many students.\n"
        "\n"
        "        Authors ↔ Books: a book can have multiple authors; an author can write multiple books.\n"
        "\n"
        "        Patients ↔ Doctors: a patient can see many doctors; a doctor treats many patients.\n"
        "\n"
        "        Movies ↔ Actors: an actor appears in many movies; a movie has many actors.\n"
        "\n"
        "        Posts ↔ Tags: a post can have many tags; a tag applies to many posts.\n"
        "\n"
        "        Products ↔ Orders: an order contains many products; a product appears in many orders.\n"
        "\n"
        "        Users ↔ Roles/Permissions: a user can have many roles; a role is assigned to many users.\n"
        "\n"
        "        Users ↔ Users (Followers): a user can follow many users and be followed by many users.\n"
        "\n"
        "        Playlists ↔ Songs: a song is in many playlists; a playlist contains many songs.\n"
        "\n"
        "        Teachers ↔ Classes (or Instructors ↔ Sections): teachers teach multiple sections; sections "
        "may have multiple instructors.");
    return text;
}

// Only controllerUpdateMessages sends this note. It steers the model from awaiting .unwrap(or:),
// which yields an EventLoopFuture, to a guard let that throws the same error.
const QString &unwrapDeveloperNote()
{
    static const QString text = QStringLiteral(
        "Important Developer Note:\n"
        "\n"
        "The Vapor .unwrap(or: UserError.notFound) function does not return an async result.\n"
        "\n"
        "// Bad pattern (returns EventLoopFuture unless .get() is called):\n"
        "let user = try await User.find(userId, on: req.db).unwrap(or: UserError.notFound)\n"
        "\n"
        "// Good pattern (leverage Swift guard let without using .unwrap(or:)):\n"
        "guard let user = try await User.find(userId, on: req.db) else {\n"
        "    throw UserError.notFound\n"
        "}");
    return text;
}

ChatGPTMessage message(const QString &role, const QString &content)
{
    // ChatGPTMessage takes the content first, the reverse of this helper's parameters. Both are
    // QString, so swapped values would compile and send the text as the role.
    return {content, role};
}

// First character in upper case, the rest as it stands.
QString capitalized(const QString &name)
{
    // at(0) below needs at least one character.
    if (name.isEmpty())
        return name;
    // A character beyond the Basic Multilingual Plane takes two UTF-16 units, and a cut between
    // them would give toUpper half a character. Thus appUser splits after one unit and becomes
    // AppUser, a leading surrogate pair splits after two, and a name of just one high surrogate
    // counts as one.
    const qsizetype firstLength = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return name.left(firstLength).toUpper() + name.mid(firstLength);
}

} // namespace

// Goes from the general to the latest: system text, numbered contexts, earlier turns, new prompt.
// History keeps its own roles and nothing is shortened. With empty contexts and history, two
// messages remain.
QList<ChatGPTMessage> ChatGPTService::contextMessages(const QList<QString> &contexts, const QString &prompt,
                                                      const QList<ChatGPTMessage> &history)
{
    QList<ChatGPTMessage> messages;
    // The 2 covers the system message and the prompt: 3 contexts and 4 earlier turns make 9
    // messages.
    messages.reserve(contexts.size() + history.size() + 2);
    messages.append(message(QStringLiteral("system"), contextSystemPrompt()));
    for (qsizetype i = 0; i < contexts.size(); ++i) {
        // Sources count from 1 while i starts at 0. arg runs before the context is appended, so a
        // %1 inside the context itself stays as written.
        messages.append(message(QStringLiteral("developer"),
                                QStringLiteral("Context Source %1:\n\n").arg(i + 1) + contexts.at(i)));
    }
    messages.append(history);
    messages.append(message(QStringLiteral("developer"), QStringLiteral("Prompt:\n\n") + prompt));
    return messages;
}

// Gives ten messages for any description: one system, eight developer and one user. Each model
// example is directly followed by its migration, and the description comes last, unchanged even
// when it is empty.
QList<ChatGPTMessage> ChatGPTService::dataModelMessages(const QString &description)
{
    const QString developer = QStringLiteral("developer");
    return {
        message(QStringLiteral("system"), dataModelSystemPrompt()),
        message(developer, exampleModelSource()),
        message(developer, exampleMigrationSource()),
        message(developer, exampleJoinModelSource()),
        message(developer, exampleJoinMigrationSource()),
        message(developer, relationChoiceGuide()),
        message(developer, childRelationExamples()),
        message(developer, childrenRelationExamples()),
        message(developer, siblingRelationExamples()),
        message(QStringLiteral("user"), description),
    };
}

// Lists the parent, the unwrap note, one message per relation whose target is found, and at the
// end the task with the controller. Three relations with one target missing from models make 2 + 2
// + 1 = 5 messages.
QList<ChatGPTMessage> ChatGPTService::controllerUpdateMessages(const QString &controllerSource,
                                                               const ModelListRequest::GeneratedModel &parentModel,
                                                               const QList<ModelListRequest::GeneratedModel> &models,
                                                               const QList<AutogenRelationStruct> &relations)
{
    const QString developer = QStringLiteral("developer");
    QList<ChatGPTMessage> messages;
    messages.append(message(developer, QStringLiteral("Parent model name: ") + capitalized(parentModel.name)
                                           + QStringLiteral("\n\nParent model Swift source:\n")
                                           + parentModel.fullVaporModelSource));
    messages.append(message(developer, unwrapDeveloperNote()));
    for (const AutogenRelationStruct &relation : relations) {
        // Comparing in lower case lets a toModel of onboardinganswer find OnboardingAnswer. If
        // several names differ only in case, the first in models wins.
        const QString wanted = relation.toModel.toLower();
        const auto related = std::find_if(models.begin(), models.end(), [&wanted](const auto &model) {
            return model.name.toLower() == wanted;
        });
        // A relation whose target is not in models is left out without an error; end() must not be
        // dereferenced below.
        if (related == models.end())
            continue;
        messages.append(message(developer, QStringLiteral("Related model: ") + capitalized(related->name)
                                               + QStringLiteral("\n\nRelation: ") + rawValue(relation.type)
                                               + QStringLiteral("\n\nFull model source:\n")
                                               + related->fullVaporModelSource));
    }
    // Instruction and controller share one message, because the following controller must be what
    // comes right after the colon.
    messages.append(message(QStringLiteral("user"),
                            QStringLiteral("Please update the following controller to add routes that allow for "
                                           "creating related models and attaching to the parent (based on the "
                                           "context you received in the system and developer messages):\n\n")
                                + controllerSource));
    return messages;
}

} // namespace doveraz
