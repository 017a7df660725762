#pragma once

#include <QObject>

// The application's bus of in-process notifications: one object, one signal per notification name. Posts are
// queued to the object's thread (the main thread), so an observer runs after the poster's current work; only
// sendFocusQuickNav() is delivered at once.
class AppNotifications : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* kAnnotationsChanged = "Verdanth.annotationsChanged";
    static constexpr const char* kStudiesChanged = "Verdanth.studiesChanged";
    static constexpr const char* kFocusQuickNav = "Verdanth.focusQuickNav";

    // Made on first use and moved to the application's thread.
    static AppNotifications& instance();

    // Queues the signal of that name; an unknown name posts nothing.
    static void post(const char* name);
    static void postAnnotationsChanged() { post(kAnnotationsChanged); }
    static void postStudiesChanged() { post(kStudiesChanged); }
    // Main thread, synchronous: every main window focuses its go-to field within the command.
    static void sendFocusQuickNav();

Q_SIGNALS:
    void annotationsChanged();
    void studiesChanged();
    void focusQuickNav();

private:
    AppNotifications() = default;
};
