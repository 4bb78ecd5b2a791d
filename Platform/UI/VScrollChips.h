#pragma once

#include <QList>
#include <QUrl>
#include <QWidget>

class QHBoxLayout;
class QScrollArea;

namespace doveraz {

// A row of file chips that scrolls sideways without scroll bars: one chip per
// URL, by file name (plain character order), each with the full path as its
// tooltip; "None selected" beside a paperclip while there are none.
class VScrollChips : public QWidget
{
    Q_OBJECT

public:
    explicit VScrollChips(QList<QUrl> urls = {}, QWidget *parent = nullptr);

    void setUrls(QList<QUrl> urls);
    const QList<QUrl> &urls() const { return m_urls; }

    // The URLs in the order their chips are shown.
    static QList<QUrl> chipOrder(QList<QUrl> urls);

private:
    void rebuild();

    QList<QUrl> m_urls;
    QScrollArea *m_scroll;
    QWidget *m_row;
    QHBoxLayout *m_rowLayout;
};

} // namespace doveraz
