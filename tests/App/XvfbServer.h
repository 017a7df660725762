#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// A private X server (Xvfb on a display it picks itself) for tests that drive the real program as a user
// would: keys through xdotool, windows looked up by name. Stopped when the object goes.
class XvfbServer
{
public:
    XvfbServer();
    ~XvfbServer();

    bool isRunning() const { return !m_display.isEmpty(); }
    // ":N"
    const QString& display() const { return m_display; }
    // Environment entries that put a Qt program on this display.
    QStringList environment() const;

    // Runs xdotool on this display; its standard output, trimmed, or an empty text when it failed.
    QString xdotool(const QStringList& arguments) const;
    // The id of the first mapped window whose title matches the pattern, waiting for it; empty when none came.
    // Qt keeps hidden helper windows that may carry the application's name.
    QString waitForWindow(const QString& titlePattern, int timeoutMs = 30000) const;
    // Waits until the window has the keyboard focus, as a user waits to see a dialog before typing into it.
    bool waitForFocus(const QString& window, int timeoutMs = 30000) const;

private:
    QProcess m_server;
    QString m_display;
};
