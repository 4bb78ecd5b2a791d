#include "Platform/UI/VScrollChips.h"

#include "Platform/Foundation/Text.h"
#include "Platform/UI/FileChip.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>

#include <algorithm>
#include <vector>

namespace doveraz {

VScrollChips::VScrollChips(QList<QUrl> urls, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("vScrollChips"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_row = new QWidget(m_scroll);
    m_row->setAutoFillBackground(false);
    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setContentsMargins(0, 4, 0, 4);
    m_rowLayout->setSpacing(6);
    m_scroll->setWidget(m_row);
    layout->addWidget(m_scroll);
    setUrls(std::move(urls));
}

QList<QUrl> VScrollChips::chipOrder(QList<QUrl> urls)
{
    // By code point, not by UTF-16 unit: a character beyond the first plane
    // sorts after every character of the first, as plain string order has it.
    std::vector<std::pair<QList<uint>, QUrl>> keyed;
    keyed.reserve(std::size_t(urls.size()));
    for (const QUrl &url : urls)
        keyed.emplace_back(lastPathComponent(url.path()).toUcs4(), url);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (qsizetype i = 0; i < urls.size(); ++i)
        urls[i] = keyed[std::size_t(i)].second;
    return urls;
}

void VScrollChips::setUrls(QList<QUrl> urls)
{
    m_urls = std::move(urls);
    rebuild();
}

void VScrollChips::rebuild()
{
    while (QLayoutItem *item = m_rowLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (m_urls.isEmpty()) {
        auto *icon = new QLabel(m_row);
        icon->setPixmap(symbolIcon(QStringLiteral("paperclip")).pixmap(12, 12));
        auto *text = new QLabel(QStringLiteral("None selected"), m_row);
        text->setObjectName(QStringLiteral("noChipsLabel"));
        text->setFont(textStyleFont(TextStyle::caption, font()));
        text->setForegroundRole(QPalette::PlaceholderText);
        m_rowLayout->addWidget(icon);
        m_rowLayout->addWidget(text);
    } else {
        const QColor accent = palette().color(QPalette::Highlight);
        for (const QUrl &url : chipOrder(m_urls))
            m_rowLayout->addWidget(new FileChip(url, accent, m_row), 0, Qt::AlignVCenter);
    }
    m_rowLayout->addStretch();
}

} // namespace doveraz
