/*
 * Builds its placeholder label lazily and keeps ownership, so callers must not delete it.
 */
#include "App/TestHostApp.h"

#include <QLabel>

TestHostApp::TestHostApp() = default;
TestHostApp::~TestHostApp() = default;

QWidget* TestHostApp::settingsContent()
{
    if (!m_settings)
        m_settings = std::make_unique<QLabel>(QStringLiteral("Unit test host"));
    return m_settings.get();
}
