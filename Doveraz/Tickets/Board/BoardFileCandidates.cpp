#include "Doveraz/Tickets/Board/BoardFileCandidates.h"

#include "Doveraz/Model/AgileTicket.h"
#include "Platform/Foundation/Text.h"

#include <QDir>

#include <algorithm>

namespace doveraz {

namespace {

const QStringList demoNames{
    QStringLiteral("README.md"), QStringLiteral("DesignSpec.pdf"), QStringLiteral("CHANGELOG.md"),
    QStringLiteral("LICENSE"), QStringLiteral("AppDelegate.swift"), QStringLiteral("SceneDelegate.swift"),
    QStringLiteral("Main.storyboard"), QStringLiteral("Networking/Client.swift"), QStringLiteral("Models/Ticket.swift"),
    QStringLiteral("Color+Theme.swift"), QStringLiteral("AuthManager.swift"), QStringLiteral("KeychainStore.swift"),
    QStringLiteral("SignInWithAppleHelper.swift"), QStringLiteral("Info.plist"),
    QStringLiteral("Networking/WebSocketService.swift"), QStringLiteral("Models/Message.swift"),
    QStringLiteral("Views/ChatRoomView.swift"), QStringLiteral("Assets.xcassets"), QStringLiteral("AppearanceTests.swift"),
    QStringLiteral("Onboarding.md"), QStringLiteral("UsefulLinks.md"), QStringLiteral("SettingsView.swift"),
    QStringLiteral("PreferencesStore.swift"), QStringLiteral("UserDefaults+Keys.swift"),
    QStringLiteral("AccessibilityChecklist.md"), QStringLiteral("UIAccessibility+Extensions.swift")};

} // namespace

QList<QUrl> BoardFileCandidates::demoFileURLs()
{
    const QDir folder(QDir::temp().filePath(QStringLiteral("AgileTicketDemo")));
    QList<QUrl> urls;
    for (const QString &name : demoNames)
        urls.append(QUrl::fromLocalFile(folder.filePath(name)));
    return urls;
}

QList<BoardFileCandidates::Hit> BoardFileCandidates::fallbackHits(const QSet<QUrl> &files,
                                                                  const QList<AgileTicket *> &boardTickets,
                                                                  bool withDemoFiles)
{
    QList<QUrl> ordered(files.cbegin(), files.cend());
    QSet<QUrl> seen = files;
    const auto add = [&](const QUrl &url) {
        if (!seen.contains(url)) {
            seen.insert(url);
            ordered.append(url);
        }
    };
    for (const AgileTicket *ticket : boardTickets) {
        for (const QUrl &url : ticket->associatedFilesArray())
            add(url);
    }
    if (withDemoFiles) {
        for (const QUrl &url : demoFileURLs())
            add(url);
    }
    QList<std::pair<QString, QUrl>> keyed;
    keyed.reserve(ordered.size());
    for (const QUrl &url : ordered)
        keyed.append({lastPathComponent(url.path()).toLower(), url});
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<Hit> hits;
    hits.reserve(keyed.size());
    for (const auto &entry : keyed)
        hits.append({entry.second, 0.0f});
    return hits;
}

} // namespace doveraz
