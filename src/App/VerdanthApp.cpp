#include "App/VerdanthApp.h"

#include "App/LaunchOptions.h"

#include <QApplication>
#include <QMainWindow>

int VerdanthApp::run(int argc, char** argv, const LaunchOptions& options)
{
    Q_UNUSED(options);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Verdanth"));
    QApplication::setOrganizationName(QStringLiteral("Verdanth"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Verdanth"));
    window.resize(1200, 800);
    window.setMinimumSize(820, 560);
    window.show();
    return app.exec();
}

int VerdanthApp::runTestHost(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return app.exec();
}
