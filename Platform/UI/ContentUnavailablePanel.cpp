/*
 * Builds a vertical stack of symbol, title and description, with their contents centred, and
 * returns it. The labels end up as children of the panel, so deleting it deletes them, and the
 * panel belongs to the parent passed in.
 */
#include "Platform/UI/ContentUnavailablePanel.h"

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace doveraz {

QWidget *contentUnavailablePanel(const QString &objectName, const QPixmap &symbol, const QString &title,
                                 TextStyle titleStyle, const QString &description, QWidget *parent)
{
    auto *panel = new QWidget(parent);
    panel->setObjectName(objectName);
    auto *column = new QVBoxLayout(panel);
    column->setSpacing(6);
    auto *icon = new QLabel(panel);
    icon->setPixmap(symbol);
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto *titleLabel = textStyleLabel(title, titleStyle, panel, QFont::Bold);
    titleLabel->setObjectName(objectName + QStringLiteral("Title"));
    titleLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(titleLabel);
    auto *text = secondaryLabel(textStyleLabel(description, TextStyle::body, panel));
    text->setObjectName(objectName + QStringLiteral("Description"));
    text->setAlignment(Qt::AlignCenter);
    // Unwrapped, a long description would force the panel to be as wide as its whole text.
    text->setWordWrap(true);
    column->addWidget(text);
    return panel;
}

} // namespace doveraz
