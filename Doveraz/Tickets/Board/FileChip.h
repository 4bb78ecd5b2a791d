#pragma once

#include <QColor>
#include <QString>
#include <QUrl>
#include <QWidget>

namespace doveraz {

// One file on a card: its name in the tint on a tinted capsule; the tooltip
// is the full path. Symbol, capsule and name are painted by the one widget,
// and its size is set out once per name and font: a card may hold dozens of
// chips, and a board hundreds of cards.
class FileChip : public QWidget
{
    Q_OBJECT

public:
    FileChip(const QUrl &url, const QColor &tint, QWidget *parent = nullptr);

    const QUrl &url() const { return m_url; }
    // The name as shown.
    const QString &name() const { return m_name; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QUrl m_url;
    QString m_name;
    QColor m_tint;
    mutable QSize m_size;
};

} // namespace doveraz
