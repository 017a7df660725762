#pragma once

#include <QWidget>

// A centred title with an optional icon and description, standing in for content that is not there.
class EmptyStateView : public QWidget
{
    Q_OBJECT
public:
    // iconName: a freedesktop icon theme name; nothing is drawn when the theme lacks it.
    EmptyStateView(
        const QString& title, const QString& iconName, const QString& description, QWidget* parent = nullptr);
    QString title() const { return m_title; }

private:
    QString m_title;
};
