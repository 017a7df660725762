#pragma once

#include <QDialog>
#include <QPointer>

class AnnotationsController;
class QSpinBox;

// Copies a span of verses of the open chapter, with its reference, in the current copy format. Window-modal;
// "Copy" is the default button (Return), "Cancel" the Escape key. Made afresh for each showing.
class CopyRangeSheet : public QDialog
{
    Q_OBJECT
public:
    explicit CopyRangeSheet(AnnotationsController* annotations, QWidget* parent = nullptr);

    // The largest verse number of the open chapter, or 1 without verses.
    int maxVerse() const;
    QSpinBox* fromBox() const { return m_from; }
    QSpinBox* toBox() const { return m_to; }
    void copy();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateBounds();

    QPointer<AnnotationsController> m_annotations;
    QSpinBox* m_from = nullptr;
    QSpinBox* m_to = nullptr;
};
