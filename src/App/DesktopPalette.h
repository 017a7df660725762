#pragma once

#include <QObject>
#include <QPalette>
#include <QString>

class DesktopColorScheme;

// The window chrome (toolbar, sidebar, sheets, menus) follows the desktop's colour scheme as a Mac window
// follows the system's: a dark preference sets a dark Fusion palette, unless the platform theme already gives a
// dark one; a light preference, or none, brings the platform's own palette and style back.
class DesktopPalette : public QObject
{
    Q_OBJECT
public:
    explicit DesktopPalette(DesktopColorScheme* scheme, QObject* parent = nullptr);

    static QPalette darkPalette();
    // True while this object's dark palette is in force.
    bool darkApplied() const { return m_darkApplied; }

private:
    void apply();

    DesktopColorScheme* m_scheme;
    QPalette m_platformPalette;
    QString m_platformStyle;
    bool m_darkApplied = false;
};
