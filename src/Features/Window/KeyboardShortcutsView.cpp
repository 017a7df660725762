#include "Features/Window/KeyboardShortcutsView.h"

#include "Features/Controls/GridRowsPanel.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString native(QKeyCombination key)
{
    return QKeySequence(key).toString(QKeySequence::NativeText);
}

QString either(std::initializer_list<QKeyCombination> keys)
{
    QStringList texts;
    for (QKeyCombination key : keys)
        texts << native(key);
    return texts.join(QStringLiteral(" / "));
}

constexpr auto kCtrl = Qt::CTRL;
constexpr auto kAlt = Qt::ALT;
constexpr auto kShift = Qt::SHIFT;

} // namespace

QList<KeyboardShortcutsView::Group> KeyboardShortcutsView::groups()
{
    const QString returnKey = native(QKeyCombination(Qt::Key_Return));
    return {
        { QStringLiteral("Navigation"),
            {
                { native(kCtrl | Qt::Key_L), QStringLiteral("Go to reference") },
                { either({ kAlt | Qt::Key_Left, kAlt | Qt::Key_Right }), QStringLiteral("Back / Forward") },
                { either({ kAlt | Qt::Key_PageUp, kAlt | Qt::Key_PageDown }),
                    QStringLiteral("Previous / next chapter") },
                { either({ kAlt | kShift | Qt::Key_PageUp, kAlt | kShift | Qt::Key_PageDown }),
                    QStringLiteral("Previous / next book") },
                { QStringLiteral("\u2191 \u2193 ") + returnKey, QStringLiteral("Choose a reference suggestion") },
                { either({ kCtrl | Qt::Key_1, kCtrl | Qt::Key_2, kCtrl | Qt::Key_3 }),
                    QStringLiteral("Read / Studies / Search") },
            } },
        { QStringLiteral("Reading"),
            {
                { native(kCtrl | kShift | Qt::Key_F), QStringLiteral("Search scripture, notes and Studies") },
                { native(QKeyCombination(Qt::Key_F11)), QStringLiteral("Focus mode") },
                { native(kCtrl | Qt::Key_D), QStringLiteral("Favorite this chapter") },
                { native(kCtrl | kShift | Qt::Key_A), QStringLiteral("Show all annotations") },
                { native(kCtrl | kAlt | Qt::Key_N), QStringLiteral("Add a note to the selection") },
                { either({ kCtrl | Qt::Key_C, kCtrl | kShift | Qt::Key_C }),
                    QStringLiteral("Copy / copy with reference") },
                { native(kCtrl | kShift | Qt::Key_I), QStringLiteral("Import EPUB…") },
                { native(kCtrl | Qt::Key_N), QStringLiteral("New window") },
            } },
        { QStringLiteral("Ask AI"),
            {
                { native(kCtrl | kAlt | Qt::Key_A), QStringLiteral("Show or hide Ask AI") },
                { native(kCtrl | kAlt | kShift | Qt::Key_A), QStringLiteral("New conversation") },
                { native(kCtrl | Qt::Key_Return), QStringLiteral("Send the question") },
                { native(kCtrl | Qt::Key_Period), QStringLiteral("Stop the answer") },
                { native(kCtrl | Qt::Key_Return) + QStringLiteral(" (note editor)"),
                    QStringLiteral("Finish editing a note") },
            } },
    };
}

KeyboardShortcutsView::KeyboardShortcutsView(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("keyboardShortcuts"));
    setWindowTitle(QStringLiteral("Keyboard Shortcuts"));
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);

    auto* title = new QLabel(QStringLiteral("Keyboard Shortcuts"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);

    // One grid for all three groups, so every key and every description starts at the same x; a key text
    // wider than the minimum column widens the column for all groups alike.
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QFont headingFont = font();
    headingFont.setBold(true);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(4);
    grid->setColumnMinimumWidth(0, kKeyColumnWidth);
    grid->setColumnStretch(1, 1);
    int line = 0;
    for (const Group& group : groups()) {
        if (line > 0)
            grid->setRowMinimumHeight(line++, kGroupSpacing - 2 * grid->verticalSpacing());
        auto* heading = new QLabel(group.title, this);
        heading->setObjectName(QStringLiteral("group"));
        heading->setFont(headingFont);
        grid->addWidget(heading, line++, 0, 1, 2);
        for (const Row& row : group.rows) {
            auto* keys = new QLabel(row.keys, this);
            keys->setObjectName(QStringLiteral("keys"));
            keys->setFont(mono);
            keys->setMinimumWidth(kKeyColumnWidth);
            auto* description = new QLabel(row.description, this);
            description->setObjectName(QStringLiteral("description"));
            description->setWordWrap(true);
            grid->addWidget(keys, line, 0, Qt::AlignLeft | Qt::AlignTop);
            grid->addWidget(description, line++, 1, Qt::AlignTop);
        }
    }
    // Each row reads as one element: the key, then what it does.
    auto* rows = new GridRowsPanel(this);
    rows->setLayout(grid);
    column->addWidget(rows);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("done"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(done);
    column->addLayout(buttons);
}
