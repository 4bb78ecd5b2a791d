#pragma once

#include <QWidget>

#include <array>
#include <optional>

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
    // Whether the text is one line at that width, told without laying it out.
    bool fitsOneLine(int width) const;
    qreal advance() const;
    void forgetLines();

    QString m_text;
    int m_maximumLines;
    // A layout asks for a few widths over and over (the one it lays out at,
    // the one of its minimum, the natural one of the size hint): the lines of
    // the last few are kept, so that asking for one does not set the text
    // again for another.
    struct Lines
    {
        int width = -1;
        QStringList lines;
    };
    static constexpr int keptWidths = 4;
    mutable std::array<Lines, keptWidths> m_kept;
    mutable int m_nextKept = 0;
    mutable std::optional<qreal> m_advance;
};

} // namespace doveraz
