/*
 * Pumps the event loop until no visible top-level window is still unexposed, for at most 30
 * seconds, then writes a PNG of the primary screen. A missing folder setting, or a folder that
 * cannot be made, ends save() early through the ASSERT macros, before any waiting.
 */
#include "Support/Screenshots.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>

namespace Screenshots {

bool onRealDisplay()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

void save(const QString& name)
{
    const QString folder = qEnvironmentVariable("VERDANTH_SCREENSHOT_DIR");
    ASSERT_FALSE(folder.isEmpty()) << "VERDANTH_SCREENSHOT_DIR is not set";
    ASSERT_TRUE(QDir().mkpath(folder));
    // Hidden windows count as ready, since they would never become exposed.
    const auto allExposed = [] {
        const QWindowList windows = QGuiApplication::topLevelWindows();
        return std::all_of(
            windows.cbegin(), windows.cend(), [](QWindow* w) { return !w->isVisible() || w->isExposed(); });
    };
    // An expired deadline does not fail the test here: the picture is taken anyway.
    QDeadlineTimer deadline(30000);
    while (!allExposed() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(path)) << path.toStdString();
}

} // namespace Screenshots
