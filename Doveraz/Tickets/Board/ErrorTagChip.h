#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace doveraz {

// A ticket's failure on its card: a red capsule with the message's headline
// on one line, cut at its end (the full message is the tooltip and the
// details); a click opens the details, its x clears it. The capsule is no
// taller than its line of text, so a failure does not make its card taller
// than the row of the title needs.
class ErrorTagChip : public QWidget
{
    Q_OBJECT

public:
    ErrorTagChip(const QString &message, std::function<void()> onTap, std::function<void()> clearAction,
                 QWidget *parent = nullptr);

    // The line of a failure message that says what went wrong: the first
    // that reports an error the way a build check's output does ("error:",
    // "failed:", "exception:"), else the first that mentions an error, else
    // the first. Blank lines and the headers the engine puts before each
    // build command's output ("--- … ---") are never it.
    static QString headline(const QString &message);

    // Narrowest width at which the headline still reads (a few words of
    // it); a title beside the chip gives way down to this before the chip
    // is cut further.
    int readableWidth() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::function<void()> m_onTap;
    QWidget *m_text = nullptr;
};

} // namespace doveraz
