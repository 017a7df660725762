#pragma once

#include <QObject>

#include <memory>

class QWidget;

// The application under a unit-test host: only a settings scene with a placeholder, no window, no
// environment, no database.
class TestHostApp : public QObject
{
    Q_OBJECT
public:
    TestHostApp();
    ~TestHostApp() override;

    // The settings scene's content, made when first asked for.
    QWidget* settingsContent();

private:
    std::unique_ptr<QWidget> m_settings;
};
