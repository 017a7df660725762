#pragma once

#include "Features/Annotations/AnnotationsIndexModel.h"

#include <QDialog>
#include <QPointer>

class AnnotationsController;
class QAbstractButton;
class QComboBox;
class QLineEdit;
class AnnotationsIndexRows;
class QListView;
class QStackedWidget;

// Every highlight and note of the library in one window-modal list, narrowed by kind, book, colour and text, in
// canonical or newest-first order. A row opens its place in the reader (a note also in the editor); its context
// menu deletes. Reloads on every "Verdanth.annotationsChanged"; a filter change never reads the store.
class AnnotationsIndexView : public QDialog
{
    Q_OBJECT
public:
    explicit AnnotationsIndexView(AnnotationsController* annotations, QWidget* parent = nullptr);

    const QList<AnnotationsIndexModel::Item>& items() const;
    const AnnotationsIndexModel::Filters& filters() const { return m_filters; }
    // The rows shown, in order.
    QList<AnnotationsIndexModel::Item> shown() const;
    bool showsPlaceholder() const;

    void load();
    void open(const AnnotationsIndexModel::Item& item);
    void remove(const AnnotationsIndexModel::Item& item);

    // Controls, for tests.
    QAbstractButton* kindButton(const QString& kind) const;
    QComboBox* bookPicker() const { return m_book; }
    QComboBox* colorPicker() const { return m_color; }
    QComboBox* sortPicker() const { return m_sort; }
    QLineEdit* textField() const { return m_text; }
    QListView* list() const { return m_list; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshBooks();
    void refreshList();
    void showMenu(const QPoint& position);

    QPointer<AnnotationsController> m_annotations;
    AnnotationsIndexRows* m_rows = nullptr;
    AnnotationsIndexModel::Filters m_filters;
    bool m_loaded = false;

    QList<QAbstractButton*> m_kinds;
    QComboBox* m_book = nullptr;
    QComboBox* m_color = nullptr;
    QComboBox* m_sort = nullptr;
    QLineEdit* m_text = nullptr;
    QStackedWidget* m_body = nullptr;
    QListView* m_list = nullptr;
};
