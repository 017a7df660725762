#pragma once

#include <QPointer>
#include <QWidget>

class ViewerController;

// Puts a viewer controller's web view into a widget tree; the first showing builds the view and loads the page.
class MarkdownViewerView : public QWidget
{
    Q_OBJECT
public:
    explicit MarkdownViewerView(ViewerController* controller, QWidget* parent = nullptr);
    ViewerController* controller() const { return m_controller; }

private:
    QPointer<ViewerController> m_controller;
};
