#pragma once

#include "Features/WebRenderer/DocumentSheet.h"

#include <QList>
#include <QString>

// The sheet listing the application's keyboard shortcuts in groups. The keys of menu commands come from the
// menus' own table; those of editors and fields are listed here. Key texts use the platform's modifier names.
class KeyboardShortcutsView : public DocumentSheet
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
