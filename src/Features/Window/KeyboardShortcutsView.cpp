/*
 * Shows the keyboard shortcuts as a sheet, built from the groups that groups() returns. Keys of
 * menu commands are looked up by id in AppCommands::table() through keysOf, so a key changed there
 * appears here without an edit; the other keys are written out by hand, mostly through native. The
 * constructor then places all the groups in one grid of two columns, with a running line number as
 * the only record of the current row.
 */
#include "Features/Window/KeyboardShortcutsView.h"

#include "Features/Controls/GridRowsPanel.h"
#include "Features/Window/AppCommands.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QKeySequence>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Gives the text a user of this platform expects, such as Ctrl+Return.
QString native(QKeyCombination key)
{
    return QKeySequence(key).toString(QKeySequence::NativeText);
}

// The keys of menu commands as the menus hold them, so the sheet and the menus cannot disagree.
QString keysOf(std::initializer_list<const char*> ids, bool alternates = false)
{
    // The ids form the outer loop, so the texts follow the caller's order and not the table's,
    // which has to match the order of words in the description.
    QStringList texts;
    for (const char* id : ids) {
        for (const AppCommands::Item& item : AppCommands::table()) {
            // An id the table does not have adds no text and raises no error, so a misspelled one
            // shows up as a missing key in the sheet.
            if (item.id != QLatin1String(id))
                continue;
            // With alternates asked for, a command without any adds nothing. Otherwise its main
            // key is added even when empty, so the ids given should have keys.
            const QList<QKeySequence> keys = alternates ? item.alternates : QList<QKeySequence> { item.key };
            for (const QKeySequence& key : keys)
                texts << key.toString(QKeySequence::NativeText);
        }
    }
    // For back and forward this yields Alt+Left / Alt+Right, and with alternates Ctrl+[ / Ctrl+].
    return texts.join(QStringLiteral(" / "));
}

constexpr auto kCtrl = Qt::CTRL;

} // namespace

QList<KeyboardShortcutsView::Group> KeyboardShortcutsView::groups()
{
    const QString returnKey = native(QKeyCombination(Qt::Key_Return));
    // The tab ids have to equal the raw tab names used in the table. Keys given through native or
    // as plain arrows have no table row, so they must be changed here by hand when their handling
    // changes.
    return {
        { QStringLiteral("Navigation"),
            {
                { keysOf({ "goToReference" }), QStringLiteral("Go to reference") },
                { keysOf({ "back", "forward" }), QStringLiteral("Back / Forward") },
                { keysOf({ "back", "forward" }, true), QStringLiteral("Back / Forward") },
                { keysOf({ "previousChapter", "nextChapter" }), QStringLiteral("Previous / next chapter") },
                { keysOf({ "previousBook", "nextBook" }), QStringLiteral("Previous / next book") },
                { QStringLiteral("\u2191 \u2193 ") + returnKey, QStringLiteral("Choose a reference suggestion") },
                { keysOf({ "tab.Read", "tab.Studies", "tab.Search" }), QStringLiteral("Read / Studies / Search") },
            } },
        { QStringLiteral("Reading"),
            {
                { keysOf({ "search" }), QStringLiteral("Search scripture, notes and Studies") },
                { keysOf({ "toggleSidebar" }), QStringLiteral("Show or hide the sidebar") },
                { keysOf({ "focusMode" }), QStringLiteral("Focus mode") },
                { keysOf({ "favorite" }), QStringLiteral("Favorite this chapter") },
                { keysOf({ "showAnnotations" }), QStringLiteral("Show all annotations") },
                { keysOf({ "addNote" }), QStringLiteral("Add a note to the selection") },
                { keysOf({ "cut", "copy", "paste" }), QStringLiteral("Cut / copy / paste") },
                { keysOf({ "copyWithReference" }), QStringLiteral("Copy with reference") },
                { keysOf({ "importEpub" }), QStringLiteral("Import EPUB…") },
            } },
        { QStringLiteral("Windows"),
            {
                { keysOf({ "newWindow" }), QStringLiteral("New window") },
                { keysOf({ "close" }), QStringLiteral("Close the window") },
                { keysOf({ "minimize" }), QStringLiteral("Minimize") },
                { keysOf({ "settings" }), QStringLiteral("Settings") },
                { keysOf({ "shortcuts" }), QStringLiteral("Keyboard shortcuts") },
                { keysOf({ "quit" }), QStringLiteral("Quit Verdanth") },
            } },
        { QStringLiteral("Ask AI"),
            {
                { keysOf({ "toggleAsk" }), QStringLiteral("Show or hide Ask AI") },
                { keysOf({ "newAsk" }), QStringLiteral("New conversation") },
                { native(kCtrl | Qt::Key_Return), QStringLiteral("Send the question") },
                { native(kCtrl | Qt::Key_Period), QStringLiteral("Stop the answer") },
                { native(kCtrl | Qt::Key_Return) + QStringLiteral(" (note editor)"),
                    QStringLiteral("Finish editing a note") },
            } },
    };
}

KeyboardShortcutsView::KeyboardShortcutsView(QWidget* parent)
    : DocumentSheet(QStringLiteral("keyboardShortcuts"), QStringLiteral("Keyboard Shortcuts"), parent)
{
    setFixedWidth(kWidth);
    QVBoxLayout* column = body();
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);

    auto* title = new QLabel(QStringLiteral("Keyboard Shortcuts"), this);
    QFont titleFont = title->font();
    // Relative to the label's own font, so the title grows with the user's setting: 10 points
    // become 15.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);

    // One grid for every group, so every key and every description starts at the same x; a key text
    // wider than the minimum column widens the column for all groups alike.
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QFont headingFont = font();
    headingFont.setBold(true);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(4);
    grid->setColumnMinimumWidth(0, kKeyColumnWidth);
    // The description column takes all the width to spare, and its texts wrap within it.
    grid->setColumnStretch(1, 1);
    int line = 0;
    for (const Group& group : groups()) {
        // Puts an empty row before every group but the first. The grid's spacing counts on both
        // sides of it, so twice 4 is taken off and the gap comes to kGroupSpacing; the vertical
        // spacing must therefore be set beforehand.
        if (line > 0)
            grid->setRowMinimumHeight(line++, kGroupSpacing - 2 * grid->verticalSpacing());
        auto* heading = new QLabel(group.title, this);
        heading->setObjectName(QStringLiteral("group"));
        heading->setFont(headingFont);
        // The heading spans both columns, so a long one does not widen the key column.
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
            // Only this second call moves the line on, because the key and its description share
            // one row; swapping the two calls would put them on different rows.
            grid->addWidget(description, line++, 1, Qt::AlignTop);
        }
    }
    // Each row reads as one element: the key, then what it does.
    auto* rows = new GridRowsPanel(this);
    // Setting the layout also makes the panel the parent of the labels, which were created as
    // children of the sheet.
    rows->setLayout(grid);
    column->addWidget(rows);
    addDoneButton();
}
