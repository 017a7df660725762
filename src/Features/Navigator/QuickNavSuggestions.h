#pragma once

#include <QAbstractButton>
#include <QFrame>

class QuickNavModel;
class QVBoxLayout;

// The suggestions of the go-to field: a panel 300 pixels wide that the window lays over the top trailing
// corner of its content, one row per suggestion; a row opens its suggestion. Hidden while the model has none.
class QuickNavSuggestions : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kWidth = 300;

    explicit QuickNavSuggestions(QuickNavModel* model, QWidget* parent = nullptr);

    QuickNavModel* model() const { return m_model; }
    // The row buttons, in suggestion order, for tests.
    QList<QAbstractButton*> rows() const;

    // Tells assistive technology which suggestion the arrows selected: the keyboard stays in the field, so the
    // row takes the screen reader's focus until the text changes.
    void announceSelection();
    bool speaksSelection() const { return m_speaksSelection; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();

    QuickNavModel* m_model;
    QVBoxLayout* m_rows = nullptr;
    bool m_speaksSelection = false;
    int m_announced = -1;
};

// One suggestion: its label (semibold while selected), a caption under it, and "⏎" on the first row.
class QuickNavRow : public QAbstractButton
{
    Q_OBJECT
public:
    QuickNavRow(QuickNavModel* model, int index, QWidget* parent = nullptr);

    // The line under the label: the hint, or where the suggestion opens when not in the version being read.
    QString caption() const;
    bool captionIsWarning() const;
    bool isSelected() const;
    bool speaksSelection() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QuickNavModel* m_model;
    int m_index;
};
