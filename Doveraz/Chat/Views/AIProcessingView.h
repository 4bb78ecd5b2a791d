#pragma once

#include <QFrame>
#include <QString>

#include <functional>

class QPushButton;
class QTextBrowser;

namespace doveraz {

class ProgressSpinner;

// The banner shown while the model works: a spinner, the streamed status
// rendered as markdown in at most four lines ("Thinking…" until the first
// text arrives), and Cancel, which Escape also presses while the banner is
// shown.
class AIProcessingView : public QFrame
{
    Q_OBJECT

public:
    static constexpr int lineLimit = 4;

    explicit AIProcessingView(std::function<void()> onCancel, QWidget *parent = nullptr);

    void setText(const QString &text);
    void setOnCancel(std::function<void()> onCancel) { m_onCancel = std::move(onCancel); }

    // The markdown the banner renders now.
    const QString &shownText() const { return m_shownText; }
    // How many lines of it are visible (at most lineLimit).
    int visibleLineCount() const { return m_visibleLines; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void fitToLines();

    std::function<void()> m_onCancel;
    QString m_shownText;
    int m_visibleLines = 0;
    bool m_shownDark = false;
    ProgressSpinner *m_spinner;
    QTextBrowser *m_status;
    QPushButton *m_cancel;
};

} // namespace doveraz
