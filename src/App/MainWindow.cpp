#include "App/MainWindow.h"

#include "App/RootView.h"
#include "App/WindowPlacement.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLayout>
#include <QMenuBar>
#include <QMoveEvent>
#include <QResizeEvent>

namespace {

// Top down, so that each layout works with the size its parent's layout gave it. A hidden widget keeps the move
// and resize it was given for its show; they are delivered here instead, the way the show delivers them.
void layOutHidden(QWidget* widget)
{
    if (QLayout* layout = widget->layout())
        layout->activate();
    if (widget->testAttribute(Qt::WA_PendingMoveEvent)) {
        QMoveEvent moved(widget->pos(), widget->pos());
        QCoreApplication::sendEvent(widget, &moved);
        widget->setAttribute(Qt::WA_PendingMoveEvent, false);
    }
    if (widget->testAttribute(Qt::WA_PendingResizeEvent)) {
        QResizeEvent resized(widget->size(), QSize());
        QCoreApplication::sendEvent(widget, &resized);
        widget->setAttribute(Qt::WA_PendingResizeEvent, false);
    }
    for (QObject* child : widget->children()) {
        if (auto* childWidget = qobject_cast<QWidget*>(child); childWidget && !childWidget->isWindow())
            layOutHidden(childWidget);
    }
}

} // namespace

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

void MainWindow::layOutBeforeShowing()
{
    if (isVisible())
        return;
    ensurePolished();
    layOutHidden(this);
}

void MainWindow::savePlace() const
{
    WindowPlacement::save({ normalGeometry(), isMaximized() });
}
