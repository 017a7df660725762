#pragma once

#include <QObject>

// The application's in-process notifications, one signal per name. The change notifications are posted from
// a queued call after the write has returned; focusQuickNav is delivered at once. Main thread only.
class AppNotifications : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* kAnnotationsChanged = "Verdanth.annotationsChanged";
    static constexpr const char* kStudiesChanged = "Verdanth.studiesChanged";
    static constexpr const char* kFocusQuickNav = "Verdanth.focusQuickNav";

    static AppNotifications& shared();

    // Queued on the main thread, so observers run after the write has returned.
    void postAnnotationsChanged();
    void postStudiesChanged();
    // Synchronous: every main window focuses its go-to field.
    void postFocusQuickNav();

Q_SIGNALS:
    void annotationsChanged();
    void studiesChanged();
    void focusQuickNav();

private:
    AppNotifications() = default;
};
