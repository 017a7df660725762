#include "App/MainWindow.h"

#include "App/RootView.h"
#include "App/WindowPlacement.h"

#include <QCloseEvent>
#include <QMenuBar>

MainWindow::MainWindow(AppEnvironment& environment, QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Verdanth"));
    setMenuBar(new QMenuBar(this));
    m_rootView = new RootView(environment, this);
    m_rootView->setMinimumSize(kMinimumContentSize);
    setCentralWidget(m_rootView);
    resize(kDefaultSize);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (m_closeGuard && !m_closeGuard()) {
        event->ignore();
        return;
    }
    savePlace();
    QMainWindow::closeEvent(event);
}

void MainWindow::savePlace() const
{
    WindowPlacement::save({ normalGeometry(), isMaximized() });
}
