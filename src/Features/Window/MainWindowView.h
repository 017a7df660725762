#pragma once

#include <QWidget>

#include <memory>

class AppDatabase;
class AppEnvironment;
class QLabel;
class WindowState;

// The content of one main window over the opened library. For now it names the application and counts the
// installed versions.
class MainWindowView : public QWidget
{
    Q_OBJECT
public:
    MainWindowView(std::shared_ptr<AppDatabase> database, AppEnvironment& environment, QWidget* parent = nullptr);

    AppEnvironment& environment() const { return m_environment; }
    // Created when the view is first shown.
    WindowState* windowState() const { return m_windowState; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    std::shared_ptr<AppDatabase> m_database;
    AppEnvironment& m_environment;
    WindowState* m_windowState = nullptr;
    QLabel* m_versions = nullptr;
};
