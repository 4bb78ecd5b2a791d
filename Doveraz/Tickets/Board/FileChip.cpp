#include "Doveraz/Tickets/Board/FileChip.h"

#include "Platform/Foundation/Text.h"
#include "Platform/UI/PlainToolTip.h"

#include <QLabel>

namespace doveraz {

FileChip::FileChip(const QUrl &url, const QColor &tint, QWidget *parent)
    : TintedChip(QStringLiteral("doc.text"), lastPathComponent(url.path()), tint, QMargins(8, 4, 8, 4), parent)
    , m_url(url)
{
    setObjectName(QStringLiteral("fileChip"));
    textLabel()->setObjectName(QStringLiteral("fileChipName"));
    setToolTip(plainToolTip(url.isLocalFile() ? url.toLocalFile() : url.path()));
}

} // namespace doveraz
