#pragma once

#include <QString>
#include <QUrl>

namespace doveraz {

// A file that was selected but could not be shown (no text, no access), and
// why, in the words of its read error.
struct UnshownFile
{
    QUrl url;
    QString reason;

    friend bool operator==(const UnshownFile &, const UnshownFile &) = default;
};

} // namespace doveraz
