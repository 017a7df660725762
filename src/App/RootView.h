#pragma once

#include <QWidget>

class AppEnvironment;
class LibraryUnavailableView;
class MainWindowView;

// The content of every main window: the main window view over the library, or "Library Unavailable" when the
// library did not open.
class RootView : public QWidget
{
    Q_OBJECT
public:
    explicit RootView(AppEnvironment& environment, QWidget* parent = nullptr);

    AppEnvironment& environment() const { return m_environment; }
    // Exactly one of the two is present.
    MainWindowView* mainWindowView() const { return m_mainWindowView; }
    LibraryUnavailableView* unavailableView() const { return m_unavailableView; }

private:
    AppEnvironment& m_environment;
    MainWindowView* m_mainWindowView = nullptr;
    LibraryUnavailableView* m_unavailableView = nullptr;
};
