#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace doveraz {

// A capsule with a check mark and "Success" in green, or a warning sign and
// the capitalised status in orange.
class StatusBadge : public QWidget
{
public:
    explicit StatusBadge(const QString &status, QWidget *parent = nullptr);

    QString status() const { return m_status; }
    bool isSuccess() const;
    QString symbolName() const;
    QString label() const;
    QColor badgeColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont labelFont() const;

    QString m_status;
};

} // namespace doveraz
