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

// A centred note standing where a later subsystem's view goes (the Studies tab, the Ask answers), saying
// plainly that its part is not in this build.
class PendingPlace : public QWidget
{
    Q_OBJECT
public:
    PendingPlace(const QString& name, const QString& text, QWidget* parent = nullptr);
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
