#pragma once

#include <QString>

namespace doveraz {

// One-shot desktop notifications through the freedesktop notification server
// (org.freedesktop.Notifications on the session bus). Nothing is stored.
class LocalNotificationService
{
public:
    // Between notify() and the notification reaching the desktop.
    static constexpr int deliveryDelayMilliseconds = 2000;

    // Shows title and body with the default sound two seconds from now. The
    // body is plain text; where the server reads markup in bodies it is sent
    // escaped.
    // Callable from any thread; returns at once and never fails: without a
    // notification server (or a session bus) the notification is dropped.
    static void notify(const QString &title, const QString &body);

    // Asks whether notifications can be shown: "All set!" on the console when
    // they can, the error's text when the bus answered with one.
    static void requestPermission();
};

} // namespace doveraz
