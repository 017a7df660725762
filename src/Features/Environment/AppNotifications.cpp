/*
 * Turns each post call into a signal: the two change posts go through the event queue, one
 * delivery per call without merging, while the focus post emits inside the call itself.
 */
#include "Features/Environment/AppNotifications.h"

#include <QMetaObject>

AppNotifications& AppNotifications::shared()
{
    static AppNotifications notifications;
    return notifications;
}

void AppNotifications::postAnnotationsChanged()
{
    QMetaObject::invokeMethod(this, [this] { Q_EMIT annotationsChanged(); }, Qt::QueuedConnection);
}

void AppNotifications::postStudiesChanged()
{
    QMetaObject::invokeMethod(this, [this] { Q_EMIT studiesChanged(); }, Qt::QueuedConnection);
}

void AppNotifications::postFocusQuickNav()
{
    Q_EMIT focusQuickNav();
}
