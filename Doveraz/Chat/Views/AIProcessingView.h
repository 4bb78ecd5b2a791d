#pragma once

#include <QElapsedTimer>
#include <QFrame>
#include <QTimer>
#include <QString>

#include <functional>

class QPushButton;
class QTextBrowser;

namespace doveraz {

class ProgressSpinner;

// The banner shown while the model works: a spinner, the streamed status
// rendered as markdown in at most four lines ("Thinking…" until the first
// text arrives), and Cancel, which Escape also presses while the banner is
// shown. A long status costs milliseconds to parse and lay out, and it may
// change with every streamed fragment: it is rendered at most 30 times a
// second, always ending on the latest text.
class AIProcessingView : public QFrame
{
    Q_OBJECT

public:
    static constexpr int lineLimit = 4;

    explicit AIProcessingView(std::function<void()> onCancel, QWidget *parent = nullptr);

    void setText(const QString &text);
    void setOnCancel(std::function<void()> onCancel) { m_onCancel = std::move(onCancel); }

    // The text the banner shows (or is about to show, within a 30th of a second).
    const QString &shownText() const { return m_shownText; }
    // The text its rendering was last built from.
    const QString &renderedText() const { return m_renderedText; }
    // How many lines of it are visible (at most lineLimit).
    int visibleLineCount() const { return m_visibleLines; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void renderNow();
    void fitToLines();

    std::function<void()> m_onCancel;
    QString m_shownText;
    QString m_renderedText;
    QElapsedTimer m_sinceRender;
    QTimer m_pendingRender;
    int m_visibleLines = 0;
    bool m_shownDark = false;
    ProgressSpinner *m_spinner;
    QTextBrowser *m_status;
    QPushButton *m_cancel;
};

} // namespace doveraz
