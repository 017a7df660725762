#pragma once

#include <QDialog>
#include <QList>
#include <QString>

// The sheet listing the application's keyboard shortcuts in three groups: a fixed table, independent of the
// menus it describes. Key texts use the platform's own modifier names.
class KeyboardShortcutsView : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kWidth = 520;
    static constexpr int kKeyColumnWidth = 150;
    static constexpr int kGroupSpacing = 14;

    struct Row
    {
        QString keys;
        QString description;
    };
    struct Group
    {
        QString title;
        QList<Row> rows;
    };
    static QList<Group> groups();

    explicit KeyboardShortcutsView(QWidget* parent = nullptr);
};
