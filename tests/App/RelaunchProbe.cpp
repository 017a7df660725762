// The relaunch as the window makes it after a restore, in a program that runs the real web engine: lets a test see
// which of the old instance's web engine helpers outlive it.
//
//   VERDANTH_RELAUNCH_PROBE_DIR=<folder> relaunch_probe
//
// The first run shows the viewer page, writes its process id to <folder>/old once the page is ready, waits for
// <folder>/go, then starts its own relaunch and returns from main as the window does. The relaunched run (the same
// program, <folder>/old present) writes its id to <folder>/new and waits to be killed, holding whatever it
// inherited.
#include "Core/Relaunch/Relaunch.h"
#include "Features/WebRenderer/ViewerController.h"
#include "Features/WebRenderer/WebProfile.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>
#include <QTimer>
#include <QWebEngineView>

#include <unistd.h>

namespace {

void writePid(const QString& path)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QByteArray::number(qint64(::getpid())));
        file.commit();
    }
}

} // namespace

int main(int argc, char** argv)
{
    const QDir folder(qEnvironmentVariable("VERDANTH_RELAUNCH_PROBE_DIR"));
    if (QFileInfo::exists(folder.filePath(QStringLiteral("old")))) {
        writePid(folder.filePath(QStringLiteral("new")));
        QThread::sleep(600);
        return 0;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    WebProfile::prepareBeforeApplication();
    QApplication app(argc, argv);
    ViewerController viewer(folder.path(), WebProfile::shared());
    viewer.setup(QStringLiteral("light"), false);
    viewer.webView()->resize(600, 400);
    viewer.webView()->show();
    viewer.renderMarkdown(QStringLiteral("# Restored\n\nThe library was restored."), std::nullopt, QString());
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!viewer.isReady())
            return;
        if (!QFileInfo::exists(folder.filePath(QStringLiteral("old"))))
            writePid(folder.filePath(QStringLiteral("old")));
        if (!QFileInfo::exists(folder.filePath(QStringLiteral("go"))))
            return;
        poll.stop();
        if (!Relaunch::startForThisProcess())
            QCoreApplication::exit(1);
        QCoreApplication::exit(0);
    });
    poll.start(50);
    return app.exec();
}
