// The floor of the cold launch: the least a program must do to show the first chapter as Verdanth does. One
// QWebEngineView, drawn the way Verdanth draws, loads a static copy of the reader page with the chapter already in
// it (made by tools/cold-launch.sh) from disk. It prints the line Verdanth logs, measured the same way: from the
// moment the kernel started the process until the laid-out page has answered a script call; then it quits.
//   cold_launch_floor PAGE.html
#include "Core/Support/ProcessStart.h"
#include "Features/WebRenderer/GraphicsSetup.h"

#include <QApplication>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <time.h>
#include <unistd.h>

namespace {

double uptimeMs()
{
    timespec now {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    const double launched = ProcessStart::uptimeSeconds().value_or(uptimeMs() / 1000.0) * 1000.0;
    if (argc < 2) {
        std::fprintf(stderr, "usage: cold_launch_floor PAGE.html\n");
        return 2;
    }
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    GraphicsSetup::applyBeforeApplication();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QWebEngineView view;
    view.resize(1200, 800);
    QObject::connect(view.page(), &QWebEnginePage::loadFinished, &view, [&](bool loaded) {
        if (!loaded) {
            std::fprintf(stderr, "the page did not load\n");
            QCoreApplication::exit(1);
            return;
        }
        view.page()->runJavaScript(QStringLiteral("document.body.offsetHeight"), [launched](const QVariant&) {
            std::printf("Cold launch → first chapter rendered in %.0f ms\n", uptimeMs() - launched);
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
    });
    view.load(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    view.show();
    return app.exec();
}
