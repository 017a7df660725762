#pragma once

#include <QColor>
#include <QString>

class QLabel;
class QProgressBar;
class QWidget;

// The small pieces of look the assistant settings share: captions, tinted texts, a small busy indicator, and
// outside text made safe for labels and buttons.
namespace AssistantLook {
QColor red();
QColor green();
QColor orange();

// A label that shows its text as written: outside text (model names, the service's errors) is never markup.
QLabel* plainLabel(const QString& text, QWidget* parent);
// "&" marks a shortcut in button, menu and check-box texts: doubled, it shows as written.
QString buttonText(const QString& text);
void setCaptionFont(QWidget* widget);
void setTint(QWidget* widget, const QColor& colour);
void setSecondary(QWidget* widget);
// A small indicator of work without a known end.
QProgressBar* busyIndicator(QWidget* parent);
} // namespace AssistantLook
