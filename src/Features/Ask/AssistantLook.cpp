/*
 * Supplies colours, tints, fonts and ready-made small widgets, so that text from outside shows
 * literally and palettes are changed the same way everywhere.
 */
#include "Features/Ask/AssistantLook.h"

#include "Features/Library/SymbolIcon.h"

#include <QLabel>
#include <QProgressBar>

QColor AssistantLook::red()
{
    return QColor(0xd7, 0x26, 0x1e);
}

QColor AssistantLook::green()
{
    return SymbolIcon::green();
}

QColor AssistantLook::orange()
{
    return SymbolIcon::orange();
}

QLabel* AssistantLook::plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString AssistantLook::buttonText(const QString& text)
{
    QString escaped = text;
    // "R&D" becomes "R&&D", which a button draws as "R&D".
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void AssistantLook::setCaptionFont(QWidget* widget)
{
    QFont font = widget->font();
    // Scales the current size, so 10 pt becomes 8.5 pt and a second call on the same widget would
    // shrink it again.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    widget->setFont(font);
}

void AssistantLook::setTint(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    // Labels, text fields and buttons draw from different palette roles, so all three are set.
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

void AssistantLook::setSecondary(QWidget* widget)
{
    setTint(widget, SymbolIcon::secondary(widget->palette()));
}

QProgressBar* AssistantLook::busyIndicator(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    // An equal minimum and maximum of 0 is how Qt shows a bar without known progress.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(48, 10);
    return bar;
}
