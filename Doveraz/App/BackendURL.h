#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace doveraz {

// Backend URLs from the "backendBaseURL" setting (the backend's origin, such
// as "https://api.example.com"). A base that is not an absolute http(s) URL
// with a host is NetworkError invalidURL, before any request is built.
class BackendURL
{
public:
    static const QString settingKey;

    // The setting's current text.
    static QString baseURL();

    // base followed by an absolute path: ("https://h", "/users/me").
    static QUrl appendingPath(const QString &base, const QString &path);
    // base followed by path components, each percent-encoded as one segment:
    // ("https://h", {"projects", id, "tickets"}).
    static QUrl appendingComponents(const QString &base, const QStringList &components);
};

} // namespace doveraz
