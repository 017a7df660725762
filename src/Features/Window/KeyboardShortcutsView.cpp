#include "Features/Window/KeyboardShortcutsView.h"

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
constexpr auto kMeta = Qt::META;

} // namespace

QList<KeyboardShortcutsView::Group> KeyboardShortcutsView::groups()
{
    const QString returnKey = native(QKeyCombination(Qt::Key_Return));
    return {
        { QStringLiteral("Navigation"),
            {
                { native(kCtrl | Qt::Key_L), QStringLiteral("Go to reference") },
                { either({ kCtrl | Qt::Key_BracketLeft, kCtrl | Qt::Key_BracketRight }), QStringLiteral("Back / Forward") },
                { either({ kCtrl | kAlt | Qt::Key_Left, kCtrl | kAlt | Qt::Key_Right }),
                    QStringLiteral("Previous / next chapter") },
                { either({ kCtrl | kAlt | Qt::Key_Up, kCtrl | kAlt | Qt::Key_Down }),
                    QStringLiteral("Previous / next book") },
                { QStringLiteral("\u2191 \u2193 ") + returnKey, QStringLiteral("Choose a reference suggestion") },
                { either({ kCtrl | Qt::Key_1, kCtrl | Qt::Key_2, kCtrl | Qt::Key_3 }),
                    QStringLiteral("Read / Studies / Search") },
            } },
        { QStringLiteral("Reading"),
            {
                { native(kCtrl | kShift | Qt::Key_F), QStringLiteral("Search scripture, notes and Studies") },
                { native(kCtrl | kMeta | Qt::Key_F), QStringLiteral("Focus mode") },
                { native(kCtrl | Qt::Key_D), QStringLiteral("Favorite this chapter") },
                { native(kCtrl | kShift | Qt::Key_A), QStringLiteral("Show all annotations") },
                { native(kCtrl | kAlt | Qt::Key_N), QStringLiteral("Add a note to the selection") },
                { either({ kCtrl | Qt::Key_C, kCtrl | kShift | Qt::Key_C }), QStringLiteral("Copy / copy with reference") },
                { native(kCtrl | kShift | Qt::Key_I), QStringLiteral("Import EPUB…") },
                { native(kCtrl | Qt::Key_N), QStringLiteral("New window") },
            } },
        { QStringLiteral("Ask AI"),
            {
                { native(kCtrl | kAlt | Qt::Key_A), QStringLiteral("Show or hide Ask AI") },
                { native(kCtrl | kAlt | kShift | Qt::Key_A), QStringLiteral("New conversation") },
                { native(kCtrl | Qt::Key_Return), QStringLiteral("Send the question") },
                { native(kCtrl | Qt::Key_Period), QStringLiteral("Stop the answer") },
                { native(kCtrl | Qt::Key_Return) + QStringLiteral(" (note editor)"), QStringLiteral("Finish editing a note") },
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

    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (const Group& group : groups()) {
        auto* block = new QVBoxLayout;
        block->setSpacing(4);
        auto* heading = new QLabel(group.title, this);
        heading->setObjectName(QStringLiteral("group"));
        QFont headingFont = heading->font();
        headingFont.setBold(true);
        heading->setFont(headingFont);
        block->addWidget(heading);
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(16);
        grid->setVerticalSpacing(4);
        grid->setColumnMinimumWidth(0, kKeyColumnWidth);
        grid->setColumnStretch(1, 1);
        for (int i = 0; i < group.rows.size(); ++i) {
            auto* keys = new QLabel(group.rows[i].keys, this);
            keys->setObjectName(QStringLiteral("keys"));
            keys->setFont(mono);
            keys->setMinimumWidth(kKeyColumnWidth);
            auto* description = new QLabel(group.rows[i].description, this);
            description->setObjectName(QStringLiteral("description"));
            keys->setAccessibleName(group.rows[i].keys + QStringLiteral(", ") + group.rows[i].description);
            grid->addWidget(keys, i, 0, Qt::AlignLeft);
            grid->addWidget(description, i, 1);
        }
        block->addLayout(grid);
        column->addLayout(block);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("done"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(done);
    column->addLayout(buttons);
}
