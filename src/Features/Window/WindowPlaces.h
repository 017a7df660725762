#pragma once

#include "Features/Library/ImportCenter.h"

#include <QFrame>
#include <QList>
#include <QUuid>
#include <QWidget>

#include <functional>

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

// Holds the place of a pane that is built when it is first shown: a pane hidden at launch then costs the window's
// first chapter nothing. The pane is built once and stays.
class DeferredPlace : public QWidget
{
    Q_OBJECT
public:
    using Factory = std::function<QWidget*()>;

    DeferredPlace(const QString& name, Factory make, QWidget* parent = nullptr);

    // Null until the place was first shown or built.
    QWidget* content() const { return m_content; }
    QWidget* build();

protected:
    void showEvent(QShowEvent* event) override;

private:
    Factory m_make;
    QWidget* m_content = nullptr;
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
