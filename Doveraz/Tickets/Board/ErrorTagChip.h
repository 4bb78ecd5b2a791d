#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace doveraz {

// A ticket's failure on its card: a red capsule with the message on one
// line (full text as tooltip); a click opens the details, its x clears it.
class ErrorTagChip : public QWidget
{
    Q_OBJECT

public:
    ErrorTagChip(const QString &message, std::function<void()> onTap, std::function<void()> clearAction,
                 QWidget *parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::function<void()> m_onTap;
};

} // namespace doveraz
