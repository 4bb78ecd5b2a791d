#pragma once

#include <QWidget>

namespace doveraz {

// Plain text wrapped onto at most a given number of lines, the last one cut
// with an ellipsis when the text is longer; it asks for the height of the
// lines it shows at the width it is given.
class ClampedLabel : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)

public:
    ClampedLabel(const QString &text, int maximumLines, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The lines shown at that width, the last one elided when cut.
    QStringList lines(int width) const;
    QStringList layOutLines(int width) const;

    QString m_text;
    int m_maximumLines;
    mutable int m_linesWidth = -1;
    mutable QStringList m_lines;
};

} // namespace doveraz
