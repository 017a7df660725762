#pragma once

#include <QPointer>
#include <QWidget>

class AnnotationsController;
class AskModel;
class QLabel;

// The Ask panel of the inspector. Until the conversation is built it takes the selections handed over by
// the annotations controller into the model's context and lists them.
class AskPanelView : public QWidget
{
    Q_OBJECT
public:
    AskPanelView(AskModel* model, AnnotationsController* annotations, QWidget* parent = nullptr);

private:
    void takeSeed();
    void refresh();

    QPointer<AskModel> m_model;
    QPointer<AnnotationsController> m_annotations;
    QLabel* m_context = nullptr;
};
