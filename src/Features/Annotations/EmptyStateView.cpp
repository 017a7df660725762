/*
 * Stacks an optional icon, a bold title and an optional description in one column. Equal stretches
 * above and below keep the group vertically centred at any height.
 */
#include "Features/Annotations/EmptyStateView.h"

#include "Features/Navigator/SymbolIcon.h"

#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

EmptyStateView::EmptyStateView(
    const QString& title, const QString& iconName, const QString& description, QWidget* parent)
    : QWidget(parent)
    , m_title(title)
{
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    const QIcon icon = SymbolIcon::icon(iconName, SymbolIcon::secondary(palette()));
    // Without an icon no label is added, so no blank space is left above the title.
    if (!icon.isNull()) {
        auto* image = new QLabel(this);
        image->setPixmap(icon.pixmap(40, 40));
        image->setAlignment(Qt::AlignCenter);
        layout->addWidget(image);
    }
    auto* heading = new QLabel(title, this);
    QFont font = heading->font();
    font.setBold(true);
    // The size is scaled from the label's own font, so a 10-point font gives a 13-point title.
    font.setPointSizeF(font.pointSizeF() * 1.3);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    layout->addWidget(heading);
    if (!description.isEmpty()) {
        auto* text = new QLabel(description, this);
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        text->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(text);
    }
    layout->addStretch(1);
}
