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
    pen.setDashPattern({ 8.0 / 3, 8.0 / 3 });
    pen.setMiterLimit(10);
    painter.setPen(pen);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(8 + 1.5, 8 + 1.5, -8 - 1.5, -8 - 1.5), 12, 12);
    painter.drawPath(path);
}
