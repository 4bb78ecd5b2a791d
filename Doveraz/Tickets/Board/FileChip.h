#pragma once

#include "Platform/UI/TintedChip.h"

#include <QColor>
#include <QUrl>

namespace doveraz {

// One file on a card: its name in the tint on a tinted capsule; the tooltip
// is the full path. The symbol is painted, not a widget: a card may hold
// dozens of chips.
class FileChip : public TintedChip
{
    Q_OBJECT

public:
    FileChip(const QUrl &url, const QColor &tint, QWidget *parent = nullptr);

    const QUrl &url() const { return m_url; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QUrl m_url;
};

} // namespace doveraz
