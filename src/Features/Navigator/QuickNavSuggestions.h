#pragma once

#include <QFrame>

class QuickNavModel;
class QVBoxLayout;

// The suggestions of the go-to field, one row per suggestion; a row opens its suggestion. Hidden while the
// model has none.
class QuickNavSuggestions : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kWidth = 300;

    explicit QuickNavSuggestions(QuickNavModel* model, QWidget* parent = nullptr);

private:
    void rebuild();

    QuickNavModel* m_model;
    QVBoxLayout* m_rows = nullptr;
};
