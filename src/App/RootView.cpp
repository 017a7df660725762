/*
 * Chooses the window's content once, in the constructor, from whether the environment has both a
 * database and an import center. Nothing here switches views later, so the choice stands for this
 * widget's whole life.
 */
#include "App/RootView.h"

#include "App/LibraryUnavailableView.h"
#include "Features/Environment/AppEnvironment.h"
#include "Features/Window/MainWindowView.h"

#include <QVBoxLayout>

RootView::RootView(AppEnvironment& environment, QWidget* parent)
    : QWidget(parent)
    , m_environment(environment)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_environment.database() && m_environment.importCenter()) {
        m_mainWindowView = new MainWindowView(m_environment.database(), m_environment, this);
        layout->addWidget(m_mainWindowView);
    } else {
        m_unavailableView
            = new LibraryUnavailableView(m_environment.startupError(), m_environment.paths().root(), this);
        layout->addWidget(m_unavailableView);
    }
}
