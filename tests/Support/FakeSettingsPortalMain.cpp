// A settings portal on the session bus that reports one colour scheme until it is ended: for trying the
// window by hand ("fake_settings_portal dark").
#include "Support/FakeSettingsPortal.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString scheme = app.arguments().value(1);
    FakeSettingsPortal portal;
    portal.setColorScheme(scheme == QLatin1String("dark") ? 1u : scheme == QLatin1String("light") ? 2u : 0u);
    if (!portal.publish(QDBusConnection::sessionBus())) {
        std::fprintf(stderr, "could not take the portal's name on the session bus\n");
        return 1;
    }
    return app.exec();
}
