#pragma once

#include <QString>
#include <QWidget>

namespace doveraz {

// A 22-point circle in the accent colour with a person's initials.
class AvatarView : public QWidget
{
    Q_OBJECT

public:
    explicit AvatarView(const QString &name, QWidget *parent = nullptr);

    // The first characters of the first two space-separated words, upper
    // case; "?" when there is no word. Only U+0020 separates words.
    static QString initials(const QString &name);

    QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_initials;
};

} // namespace doveraz
