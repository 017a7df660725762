/*
 * Builds the environment on the library's root, then the window and view that show it, and saves
 * screen grabs as images.
 */
#include "ScreenshotWindow.h"

#include "Features/Window/MainWindowView.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

ScreenshotWindow::ScreenshotWindow()
    : environment(AppPaths(library.root()))
    , window(std::make_unique<QMainWindow>())
    , view(new MainWindowView(environment.database(), environment, window.get()))
{
    window->setCentralWidget(view);
    window->resize(1200, 800);
    window->show();
}

void saveScreenshot(const QString& name)
{
    const QString out = QStringLiteral(VERDANTH_SCREENSHOT_DIR);
    QDir().mkpath(out);
    // The file ending in the name picks the image format.
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(out + u'/' + name));
}
