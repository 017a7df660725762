/*
 * Maps a notification name to a signal of one shared object and emits it from that object's event
 * loop, so post() returns before observers run.
 */
#include "Core/Support/AppNotifications.h"

#include <QCoreApplication>
#include <QThread>

#include <cstring>

AppNotifications& AppNotifications::instance()
{
    // Never deleted, so code running during static destruction still finds the object.
    static AppNotifications* bus = [] {
        auto* made = new AppNotifications;
        // The first caller may be a worker thread; without the move, queued signals would wait on
        // that thread's event loop.
        if (QCoreApplication* app = QCoreApplication::instance())
            made->moveToThread(app->thread());
        return made;
    }();
    return *bus;
}

void AppNotifications::post(const char* name)
{
    void (AppNotifications::*signal)() = nullptr;
    if (std::strcmp(name, kAnnotationsChanged) == 0)
        signal = &AppNotifications::annotationsChanged;
    else if (std::strcmp(name, kStudiesChanged) == 0)
        signal = &AppNotifications::studiesChanged;
    else if (std::strcmp(name, kFocusQuickNav) == 0)
        signal = &AppNotifications::focusQuickNav;
    if (!signal)
        return;
    AppNotifications* bus = &instance();
    // Always queued, also on the main thread: observers must not run inside the writing call.
    QMetaObject::invokeMethod(
        bus,
        [bus, signal] {
            Q_EMIT(bus->*signal)
            ();
        },
        Qt::QueuedConnection);
}

void AppNotifications::sendFocusQuickNav()
{
    Q_EMIT instance().focusQuickNav();
}
