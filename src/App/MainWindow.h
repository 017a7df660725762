#pragma once

#include <QMainWindow>

#include <functional>

class AppEnvironment;
class RootView;

// One window of the main window group: its own menu bar, with a RootView as content.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr QSize kDefaultSize { 1200, 800 };
    static constexpr QSize kMinimumContentSize { 640, 560 };

    explicit MainWindow(AppEnvironment& environment, QWidget* parent = nullptr);

    RootView* rootView() const { return m_rootView; }
    // Asked before the window closes; false keeps it open.
    void setCloseGuard(std::function<bool()> guard) { m_closeGuard = std::move(guard); }
    // Keeps this window's size and place (its unmaximized frame and whether it is maximized) for the next launch.
    void savePlace() const;
    // Polishes the hidden window and lays it out at its size, as its show would: the widgets get their sizes and
    // resize events now, the reader's page among them, so that the page lays its text out at the width it is
    // shown at and the show has nothing left to lay out.
    void layOutBeforeShowing();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    RootView* m_rootView = nullptr;
    std::function<bool()> m_closeGuard;
};
