#pragma once

#include <QColor>
#include <QMargins>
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
    struct Look
    {
        QMargins padding;
        // Given less than its width, the name goes on over more lines (the
        // chip grows taller); otherwise it is clipped, as in a row that
        // scrolls sideways.
        bool wraps = false;
    };
    // A chip among others in a row of files.
    static Look chipLook() { return {QMargins(8, 4, 8, 4), false}; }
    // The one file of a row of its own (the main file), shown whole.
    static Look labelLook() { return {QMargins(6, 3, 6, 3), true}; }

    FileChip(const QUrl &url, const QColor &tint, QWidget *parent = nullptr);
    FileChip(const QUrl &url, const QColor &tint, const Look &look, QWidget *parent = nullptr);

    const QUrl &url() const { return m_url; }
    // The name as shown.
    const QString &name() const { return m_name; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_look.wraps; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QUrl m_url;
    QString m_name;
    QColor m_tint;
    Look m_look;
    mutable QSize m_size;
};

} // namespace doveraz
