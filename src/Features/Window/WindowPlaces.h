#pragma once

#include "Features/Library/ImportCenter.h"

#include <QFrame>
#include <QList>
#include <QUuid>
#include <QWidget>

class QLabel;
class QListWidget;
class QVBoxLayout;
class ReaderController;
class WindowState;

// The places of a main window that later subsystems fill: the Studies tab and the inspector's Ask panel and
// note editor. Each says plainly that its part is not in this build.
// A centred note standing where a later subsystem's view goes.
class PendingPlace : public QWidget
{
    Q_OBJECT
public:
    PendingPlace(const QString& name, const QString& text, QWidget* parent = nullptr);
};

// The inspector: the "Ask AI" / "Note" segments bound to the window state, over the place of each.
class InspectorPlace : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 280;
    static constexpr int kIdealWidth = 360;
    static constexpr int kMaximumWidth = 700;

    explicit InspectorPlace(WindowState* state, QWidget* parent = nullptr);

private:
    void refresh();

    WindowState* m_state;
    QWidget* m_ask = nullptr;
    QWidget* m_note = nullptr;
    QWidget* m_answersElsewhere = nullptr;
};

// The dashed frame shown while files are dragged over the window; takes no clicks.
class DropFrame : public QWidget
{
    Q_OBJECT
public:
    explicit DropFrame(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
