/*
 * Gives typed access to a ticket whose values are held by its PersistentModel base and described
 * by one static schema. Getters and setters reach each value by its field constant. A change
 * announced through emitMemberChanged goes out as the property's own signal, then as fieldChanged,
 * and last through the AgileTicketChanges hub. The hub exists only after shared() has been called
 * and serves only the thread it belongs to, so a listener must call shared() on the tickets'
 * thread first.
 */
#include "Doveraz/Model/AgileTicket.h"

#include <QDir>
#include <QMutex>
#include <QSet>
#include <QRandomGenerator>
#include <QThread>

#include <atomic>

#include "Doveraz/Model/GitDiff.h"
#include "Doveraz/Model/Project.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Text.h"

namespace doveraz {

// Built on the first call and then shared by every ticket; the static local makes that first call
// thread-safe. The attributes marked optional are the ones whose getters return std::optional. A
// new member needs an entry here, accessors and a case in emitMemberChanged. The cascade rule on
// gitDiff means that deleting a ticket deletes its diffs too.
const EntitySchema &AgileTicket::schema()
{
    static const EntitySchema schema{
        QStringLiteral("AgileTicket"),
        {
            SchemaMember::attribute(QStringLiteral("id"), AttributeType::Uuid).makeUnique(),
            SchemaMember::attribute(QStringLiteral("title"), AttributeType::Text),
            SchemaMember::attribute(QStringLiteral("summary"), AttributeType::Text),
            SchemaMember::attribute(QStringLiteral("creator"), AttributeType::Text),
            SchemaMember::attribute(QStringLiteral("creatorId"), AttributeType::Uuid).makeOptional(),
            SchemaMember::attribute(QStringLiteral("assignee"), AttributeType::Text),
            SchemaMember::attribute(QStringLiteral("assigneeId"), AttributeType::Uuid).makeOptional(),
            SchemaMember::attribute(QStringLiteral("status"), AttributeType::Text),
            SchemaMember::attribute(QStringLiteral("mainFile"), AttributeType::Url),
            SchemaMember::attribute(QStringLiteral("createdAt"), AttributeType::DateTime),
            SchemaMember::attribute(QStringLiteral("updatedAt"), AttributeType::DateTime),
            SchemaMember::attribute(QStringLiteral("associatedFilesArray"), AttributeType::UrlList),
            SchemaMember::attribute(QStringLiteral("attachments"), AttributeType::UrlList),
            SchemaMember::attribute(QStringLiteral("newFileRequests"), AttributeType::UrlList),
            SchemaMember::attribute(QStringLiteral("errorMessage"), AttributeType::Text).makeOptional(),
            SchemaMember::attribute(QStringLiteral("completionSummary"), AttributeType::Text).makeOptional(),
            SchemaMember::toOne(QStringLiteral("parent"), QStringLiteral("Project"), QStringLiteral("tickets")),
            SchemaMember::toMany(QStringLiteral("gitDiff"), QStringLiteral("GitDiff"), QStringLiteral("ticket"), DeleteRule::Cascade),
        },
        {},
        [] { return new AgileTicket(nullptr); },
    };
    return schema;
}

// The base needs the schema before this class's own part exists, which works because schema() is
// static. The other constructor comes through here as well.
AgileTicket::AgileTicket(QObject *owner)
    : PersistentModel(schema(), owner)
{
}

// Delegates first, so the schema is in place before any setter runs. The plain values are set
// before parent and gitDiff, so the ticket is already filled when it is linked to other objects.
// The associated files come from a QSet, whose order can differ from one run to the next, so
// nothing should rely on the order of the resulting list.
AgileTicket::AgileTicket(const Fields &fields, QObject *owner)
    : AgileTicket(owner)
{
    setId(fields.id);
    setTitle(fields.title);
    setSummary(fields.summary);
    setCreator(fields.creator);
    setCreatorId(fields.creatorId);
    setAssignee(fields.assignee);
    setAssigneeId(fields.assigneeId);
    setStatus(fields.status);
    setMainFile(fields.mainFile);
    setCreatedAt(fields.createdAt);
    setUpdatedAt(fields.updatedAt);
    // The set's own iteration order.
    setAssociatedFilesArray(QList<QUrl>(fields.associatedFiles.cbegin(), fields.associatedFiles.cend()));
    setAttachments(fields.attachments);
    setNewFileRequests(fields.newFileRequests);
    setErrorMessage(fields.errorMessage);
    setCompletionSummary(fields.completionSummary);
    setParent(fields.parent);
    setGitDiff(fields.gitDiff);
}

QUuid AgileTicket::id() const
{
    return valueAs<QUuid>(IdField);
}

void AgileTicket::setId(const QUuid &newValue)
{
    setValueAs(IdField, newValue);
}

QString AgileTicket::title() const
{
    return valueAs<QString>(TitleField);
}

void AgileTicket::setTitle(const QString &newValue)
{
    setValueAs(TitleField, newValue);
}

QString AgileTicket::summary() const
{
    return valueAs<QString>(SummaryField);
}

void AgileTicket::setSummary(const QString &newValue)
{
    setValueAs(SummaryField, newValue);
}

QString AgileTicket::creator() const
{
    return valueAs<QString>(CreatorField);
}

void AgileTicket::setCreator(const QString &newValue)
{
    setValueAs(CreatorField, newValue);
}

// An invalid QVariant stands for no creator id. A stored null QUuid is still a value here, so
// testing the optional alone does not prove that the id is usable.
std::optional<QUuid> AgileTicket::creatorId() const
{
    const QVariant stored = value(CreatorIdField);
    return stored.isValid() ? std::optional<QUuid>(stored.value<QUuid>()) : std::nullopt;
}

void AgileTicket::setCreatorId(const std::optional<QUuid> &newValue)
{
    setValueAs(CreatorIdField, newValue);
}

QString AgileTicket::assignee() const
{
    return valueAs<QString>(AssigneeField);
}

void AgileTicket::setAssignee(const QString &newValue)
{
    setValueAs(AssigneeField, newValue);
}

std::optional<QUuid> AgileTicket::assigneeId() const
{
    const QVariant stored = value(AssigneeIdField);
    return stored.isValid() ? std::optional<QUuid>(stored.value<QUuid>()) : std::nullopt;
}

void AgileTicket::setAssigneeId(const std::optional<QUuid> &newValue)
{
    setValueAs(AssigneeIdField, newValue);
}

// The status is stored as text and parsed on each call. Text that matches no known status reads as
// backlog, but the stored text is left alone, so it survives until setStatus replaces it.
TicketStatus AgileTicket::status() const
{
    const QString stored = valueAs<QString>(StatusField);
    if (const std::optional<TicketStatus> status = ticketStatusFromRawValue(stored))
        return *status;
    // Read as backlog; the status is read on every card render, so each
    // ticket's value is told once.
    static QMutex toldMutex;
    // Shared by all tickets and threads, hence the mutex. It grows by one entry for each distinct
    // pair of ticket and unknown text and is not emptied.
    static QSet<QString> told;
    // A UUID's text has no line feed, so the first one always separates the id from the status.
    // The same ticket is reported again only if it gets a different unknown text.
    const QString key = uuidText(id()) + QLatin1Char('\n') + stored;
    QMutexLocker lock(&toldMutex);
    // Test and insert happen under one lock, so two threads reading the same ticket cannot both
    // print the message.
    if (!told.contains(key)) {
        told.insert(key);
        Console::line(QStringLiteral("⚠️ Unknown status \"") + stored + QStringLiteral("\" of ticket ") + uuidText(id())
                      + QStringLiteral(", read as Backlog."));
    }
    return TicketStatus::backlog;
}

// Stores the raw text that ticketStatusFromRawValue must recognise in status(); a spelling known
// to only one of the two would read back as backlog.
void AgileTicket::setStatus(const TicketStatus &newValue)
{
    setValueAs(StatusField, rawValue(newValue));
}

QUrl AgileTicket::mainFile() const
{
    return valueAs<QUrl>(MainFileField);
}

void AgileTicket::setMainFile(const QUrl &newValue)
{
    setValueAs(MainFileField, newValue);
}

QDateTime AgileTicket::createdAt() const
{
    return valueAs<QDateTime>(CreatedAtField);
}

void AgileTicket::setCreatedAt(const QDateTime &newValue)
{
    setValueAs(CreatedAtField, newValue);
}

QDateTime AgileTicket::updatedAt() const
{
    return valueAs<QDateTime>(UpdatedAtField);
}

// The other setters do not call this, so code that edits a ticket and wants a new time sets it as
// well.
void AgileTicket::setUpdatedAt(const QDateTime &newValue)
{
    setValueAs(UpdatedAtField, newValue);
}

QList<QUrl> AgileTicket::associatedFilesArray() const
{
    return valueAs<QList<QUrl>>(AssociatedFilesArrayField);
}

void AgileTicket::setAssociatedFilesArray(const QList<QUrl> &newValue)
{
    setValueAs(AssociatedFilesArrayField, newValue);
}

QList<QUrl> AgileTicket::attachments() const
{
    return valueAs<QList<QUrl>>(AttachmentsField);
}

void AgileTicket::setAttachments(const QList<QUrl> &newValue)
{
    setValueAs(AttachmentsField, newValue);
}

QList<QUrl> AgileTicket::newFileRequests() const
{
    return valueAs<QList<QUrl>>(NewFileRequestsField);
}

void AgileTicket::setNewFileRequests(const QList<QUrl> &newValue)
{
    setValueAs(NewFileRequestsField, newValue);
}

// None means that no message is stored. A stored empty text comes back as a present but empty
// string, so callers that show errors may need to test for both.
std::optional<QString> AgileTicket::errorMessage() const
{
    const QVariant stored = value(ErrorMessageField);
    return stored.isValid() ? std::optional<QString>(stored.value<QString>()) : std::nullopt;
}

void AgileTicket::setErrorMessage(const std::optional<QString> &newValue)
{
    setValueAs(ErrorMessageField, newValue);
}

// Tells none from empty text in the same way as errorMessage.
std::optional<QString> AgileTicket::completionSummary() const
{
    const QVariant stored = value(CompletionSummaryField);
    return stored.isValid() ? std::optional<QString>(stored.value<QString>()) : std::nullopt;
}

void AgileTicket::setCompletionSummary(const std::optional<QString> &newValue)
{
    setValueAs(CompletionSummaryField, newValue);
}

Project *AgileTicket::parent() const
{
    return toOneAs<Project>(ParentField);
}

void AgileTicket::setParent(Project *newValue)
{
    setToOne(ParentField, newValue);
}

QList<GitDiff *> AgileTicket::gitDiff() const
{
    return toManyAs<GitDiff>(GitDiffField);
}

void AgileTicket::setGitDiff(const QList<GitDiff *> &newValue)
{
    setToManyFrom(GitDiffField, newValue);
}

// Turns a member number into signals, from the most specific to the most general. Direct listeners
// run inside each emit, so those on the property's own signal finish before fieldChanged goes out.
// A number without a case raises no property signal, yet still reaches both general ones.
void AgileTicket::emitMemberChanged(int member)
{
    switch (member) {
    case IdField: emit idChanged(); break;
    case TitleField: emit titleChanged(); break;
    case SummaryField: emit summaryChanged(); break;
    case CreatorField: emit creatorChanged(); break;
    case CreatorIdField: emit creatorIdChanged(); break;
    case AssigneeField: emit assigneeChanged(); break;
    case AssigneeIdField: emit assigneeIdChanged(); break;
    case StatusField: emit statusChanged(); break;
    case MainFileField: emit mainFileChanged(); break;
    case CreatedAtField: emit createdAtChanged(); break;
    case UpdatedAtField: emit updatedAtChanged(); break;
    case AssociatedFilesArrayField: emit associatedFilesArrayChanged(); break;
    case AttachmentsField: emit attachmentsChanged(); break;
    case NewFileRequestsField: emit newFileRequestsChanged(); break;
    case ErrorMessageField: emit errorMessageChanged(); break;
    case CompletionSummaryField: emit completionSummaryChanged(); break;
    case ParentField: emit parentChanged(); break;
    case GitDiffField: emit gitDiffChanged(); break;
    }
    emit fieldChanged(member);
    // Null when nobody has called shared() yet or when this runs on another thread; the hub's
    // listeners then hear nothing of the change, while the ticket's own signals have still gone
    // out.
    if (AgileTicketChanges *changes = AgileTicketChanges::ofThisThread())
        emit changes->fieldChanged(this, member);
}

// Runs before the base class is torn down, so a directly connected listener still gets a pointer
// to a whole AgileTicket. A queued one would receive it after the ticket is gone and may use it
// only as a key, for example to drop a cache entry.
AgileTicket::~AgileTicket()
{
    if (AgileTicketChanges *changes = AgileTicketChanges::ofThisThread())
        emit changes->ticketGone(this);
}

namespace {

// A second pointer to the hub, which lets ofThisThread look for it without creating it.
std::atomic<AgileTicketChanges *> sharedChanges{nullptr};

} // namespace

// Creates the hub on the first call. As a QObject it belongs to the thread that makes that call,
// which decides whose tickets are heard: if a worker calls first, changes made on the main thread
// do not reach the hub.
AgileTicketChanges &AgileTicketChanges::shared()
{
    // Never freed: tickets may go after every view, up to the process's end.
    static AgileTicketChanges *const changes = [] {
        auto *made = new AgileTicketChanges;
        // The release store pairs with the acquire load in ofThisThread, so a thread that sees the
        // pointer also sees the finished object behind it.
        sharedChanges.store(made, std::memory_order_release);
        return made;
    }();
    return *changes;
}

// Never creates the hub, so changing or destroying a ticket cannot tie it to the wrong thread by
// accident. Callers must expect null.
AgileTicketChanges *AgileTicketChanges::ofThisThread()
{
    AgileTicketChanges *changes = sharedChanges.load(std::memory_order_acquire);
    return changes && changes->thread() == QThread::currentThread() ? changes : nullptr;
}

// Builds six demo tickets with fixed texts and random times. No owner is passed to them, so the
// caller has to take charge of the returned pointers. Fields not named in the initialiser, such as
// the id, keep the defaults of Fields.
QList<AgileTicket *> AgileTicket::sampleTickets()
{
    struct Sample
    {
        TicketStatus status;
        const char *title;
        const char *summary;
        const char *creator;
        QStringList files;   // the main file first
    };
    const QList<Sample> samples{
        {TicketStatus::backlog, "Add onboarding screens",
         "Create a three-page onboarding flow that explains the app's main features on first launch.", "Alex Morgan",
         {"OnboardingView.swift", "OnboardingPage.swift", "AppState.swift"}},
        {TicketStatus::workQueue, "Cache network images",
         "Keep downloaded images in a memory and disk cache so that lists scroll without reloading them.", "Sam Lee",
         {"ImageCache.swift", "RemoteImageView.swift", "NetworkClient.swift", "CachePolicy.swift"}},
        {TicketStatus::workQueue, "Validate the sign-up form",
         "Check the e-mail address and password as the user types and show inline error messages.", "Jordan Kim",
         {"SignUpView.swift", "FormValidator.swift", "ValidationMessage.swift"}},
        {TicketStatus::backlog, "Support dark mode",
         "Replace fixed colours with semantic ones so every screen reads well in light and dark appearance.",
         "Taylor Brooks", {"Theme.swift", "Colors.swift", "SettingsView.swift", "CardView.swift", "HeaderView.swift"}},
        {TicketStatus::completed, "Fix crash on empty search",
         "Searching with an empty query crashed the results list; return an empty result set instead.", "Alex Morgan",
         {"SearchViewModel.swift", "SearchResultsView.swift", "SearchService.swift"}},
        {TicketStatus::completed, "Add pull to refresh",
         "Let users pull down on the feed to reload the newest posts, with a progress indicator while loading.",
         "Sam Lee", {"FeedView.swift", "FeedViewModel.swift", "RefreshControl.swift", "FeedService.swift"}},
    };
    // Used only to form file URLs; neither the folder nor the files are created here.
    const QString folder = QDir::tempPath() + QStringLiteral("/AgileTicketDemo/");
    // Taken once, so the ages of all samples count back from the same moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto *random = QRandomGenerator::global();
    QList<AgileTicket *> tickets;
    for (const Sample &sample : samples) {
        QSet<QUrl> associated;
        // Starts at 1 because entry 0 becomes the main file: the dark mode sample lists five files
        // and so gets four associated ones.
        for (qsizetype i = 1; i < sample.files.size(); ++i)
            associated.insert(QUrl::fromLocalFile(folder + sample.files.at(i)));
        // The upper bound of bounded is exclusive, so the added 1 lets the age reach a full 12
        // days. The range is 86400 to 1036800 seconds, that is 1 to 12 days.
        const QDateTime createdAt = now.addSecs(-qint64(random->bounded(1 * 86400, 12 * 86400 + 1)));
        // From 1800 to 259200 seconds back, that is 30 minutes to 3 days.
        const QDateTime updatedAt = now.addSecs(-qint64(random->bounded(30 * 60, 3 * 86400 + 1)));
        tickets.append(new AgileTicket({.title = QString::fromUtf8(sample.title),
                                        .summary = QString::fromUtf8(sample.summary),
                                        .creator = QString::fromUtf8(sample.creator),
                                        .assignee = QStringLiteral("Unassigned"),
                                        .status = sample.status,
                                        .mainFile = QUrl::fromLocalFile(folder + sample.files.first()),
                                        .createdAt = createdAt,
                                        .updatedAt = updatedAt,
                                        .associatedFiles = associated}));
    }
    return tickets;
}

} // namespace doveraz
