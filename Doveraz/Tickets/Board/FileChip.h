#pragma once

#include <QColor>
#include <QUrl>
#include <QWidget>

namespace doveraz {

// One file on a card: its name in the tint on a tinted capsule; the tooltip
// is the full path.
class FileChip : public QWidget
{
    Q_OBJECT

public:
    FileChip(const QUrl &url, const QColor &tint, QWidget *parent = nullptr);

    const QUrl &url() const { return m_url; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QUrl m_url;
    QColor m_tint;
};

} // namespace doveraz
