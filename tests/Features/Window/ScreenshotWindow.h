#pragma once

#include "ReaderLibrary.h"

#include "Features/Environment/AppEnvironment.h"

#include <QMainWindow>

#include <memory>

class MainWindowView;

// A main window over the real library with its real reader page, shown at 1200×800 as a user sees it under a
// real X server (xvfb-run), for the tests that take pictures of it.
struct ScreenshotWindow
{
    ScreenshotWindow();

    ReaderLibrary library;
    AppEnvironment environment;
    // Goes before the environment it shows.
    std::unique_ptr<QMainWindow> window;
    MainWindowView* view = nullptr;
};

// Saves a picture of the whole screen as it is now under <build>/screenshots, failing the test when it cannot.
void saveScreenshot(const QString& name);
