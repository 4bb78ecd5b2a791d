#pragma once

#include "Platform/Foundation/Text.h"

#include <QString>
#include <QUrl>

namespace doveraz {

// A request to reindex one file, waiting for the user's confirmation. Two
// requests for the same file are the same request: the identity is the URL's
// absolute text.
struct PendingReindex
{
    QUrl url;

    QString id() const { return urlString(url); }

    friend bool operator==(const PendingReindex &a, const PendingReindex &b) { return a.id() == b.id(); }
};

} // namespace doveraz
