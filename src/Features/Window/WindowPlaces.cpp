/*
 * Provides three small widgets for a window: a centred note, a holder that creates its pane on
 * first show, and a dashed frame drawn just inside its own edges. The holder's show event and
 * direct callers both go through build(), which hands back the same pane once it is made.
 */
#include "Features/Window/WindowPlaces.h"

#include "Features/Library/ImportCenter.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Window/WindowState.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

QLabel* muted(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

PendingPlace::PendingPlace(const QString& name, const QString& text, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(name);
    auto* column = new QVBoxLayout(this);
    column->addStretch();
    QLabel* label = muted(text, this);
    label->setObjectName(QStringLiteral("pendingText"));
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    column->addStretch();
}

DeferredPlace::DeferredPlace(const QString& name, Factory make, QWidget* parent)
    : QWidget(parent)
    , m_make(std::move(make))
{
    setObjectName(name);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
}

QWidget* DeferredPlace::build()
{
    if (m_content || !m_make)
        return m_content;
    m_content = m_make();
    // The factory is dropped after its one use, which also frees whatever it captured.
    m_make = nullptr;
    layout()->addWidget(m_content);
    // Added to a place already on screen, the pane must be shown itself.
    if (isVisible())
        m_content->show();
    return m_content;
}

void DeferredPlace::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    build();
}

DropFrame::DropFrame(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("dropFrame"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void DropFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Highlight), 3);
    // Dash lengths count in pen widths, so 8/3 of a 3-pixel pen gives dashes and gaps of 8 pixels.
    pen.setDashPattern({ 8.0 / 3, 8.0 / 3 });
    pen.setMiterLimit(10);
    painter.setPen(pen);
    QPainterPath path;
    // The path is the middle of the stroke, so the extra 1.5, half the pen width, leaves the outer
    // edge 8 pixels inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(8 + 1.5, 8 + 1.5, -8 - 1.5, -8 - 1.5), 12, 12);
    painter.drawPath(path);
}
