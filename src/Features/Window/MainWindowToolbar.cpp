/*
 * Builds the window's toolbar and keeps its items in step with the window. Clicks go to the window
 * state, the reader or the annotations, and their change signals come back to refresh(), which
 * sets the enabled states, the favorite star and the checked tab. A refresh and a resize both end
 * in fitItems(), which hides buttons from a fixed list until the layout fits and leaves them to
 * the overflow menu. Items are shown, hidden and enabled through the action addWidget() returned
 * for them, so a button must come from button() before those methods may touch it.
 */
#include "Features/Window/MainWindowToolbar.h"

#include "Features/Annotations/AnnotationsController.h"
#include "Features/Controls/SegmentedControl.h"
#include "Features/Navigator/QuickNavModel.h"
#include "Features/Navigator/SymbolIcon.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Window/AppCommands.h"
#include "Features/Window/WindowState.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>

namespace {

// The menu command's own key, so a tooltip never names a key the menus do not bind.
QString keys(const char* commandId)
{
    return AppCommands::keyOf(QLatin1String(commandId)).toString(QKeySequence::NativeText);
}

// The symbol a button shows, so its icon can be tinted again when the palette changes.
constexpr const char* kSymbolProperty = "symbol";

// Two of these, one on each side of the tab picker, share the spare width, which puts the picker
// midway between its neighbours and not necessarily at the middle of the window.
QWidget* spacer(QWidget* parent)
{
    auto* w = new QWidget(parent);
    w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return w;
}

} // namespace

MainWindowToolbar::MainWindowToolbar(WindowState* state, QWidget* parent)
    : QToolBar(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("toolbar"));
    setMovable(false);
    setFloatable(false);
    setIconSize(QSize(18, 18));
    ReaderController* reader = state->reader();

    // The sidebar, once the width rule has hidden it, comes back from here as well as from the View menu.
    auto* sidebar = button(QStringLiteral("toggleSidebar"), QStringLiteral("Toggle Sidebar"),
        QStringLiteral("sidebar.left"), QStringLiteral("Toggle sidebar (%1)").arg(keys("toggleSidebar")));
    connect(sidebar, &QToolButton::clicked, this, [this] {
        // Any visibility other than all counts as hidden, so the first click then brings the
        // sidebar back.
        m_state->setColumnVisibility(m_state->columnVisibility() == ColumnVisibility::all ? ColumnVisibility::detailOnly
                                                                                          : ColumnVisibility::all);
    });
    m_back = button(QStringLiteral("back"), QStringLiteral("Back"), QStringLiteral("chevron.backward"),
        QStringLiteral("Back (%1)").arg(keys("back")));
    connect(m_back, &QToolButton::clicked, reader, &ReaderController::goBack);
    m_forward = button(QStringLiteral("forward"), QStringLiteral("Forward"), QStringLiteral("chevron.forward"),
        QStringLiteral("Forward (%1)").arg(keys("forward")));
    connect(m_forward, &QToolButton::clicked, reader, &ReaderController::goForward);

    addWidget(spacer(this));
    auto* tabs = new QWidget(this);
    tabs->setObjectName(QStringLiteral("tabPicker"));
    tabs->setAccessibleName(QStringLiteral("Main view"));
    auto* tabRow = new QHBoxLayout(tabs);
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->setSpacing(0);
    m_tabs = new SegmentedControl(this);
    m_tabs->setExclusive(true);
    for (int i = 0; i < MainTabs::all().size(); ++i) {
        const MainTab tab = MainTabs::all()[i];
        auto* segment = new QToolButton(tabs);
        segment->setObjectName(QStringLiteral("tab.") + MainTabs::rawValue(tab));
        segment->setText(MainTabs::rawValue(tab));
        segment->setCheckable(true);
        segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // The id is the index in MainTabs::all(). The click handler turns it back into a tab, and
        // refresh() finds the segment by the same index.
        m_tabs->addButton(segment, i);
        tabRow->addWidget(segment);
    }
    // idClicked follows clicks but not setChecked(), so refresh() can check a segment without
    // setting the tab again.
    connect(m_tabs, &QButtonGroup::idClicked, this, [this](int id) { m_state->setTab(MainTabs::all()[id]); });
    addWidget(tabs);
    addWidget(spacer(this));

    m_previous = button(QStringLiteral("previousChapter"), QStringLiteral("Previous Chapter"),
        QStringLiteral("arrow.left"), QStringLiteral("Previous chapter (%1)").arg(keys("previousChapter")));
    connect(m_previous, &QToolButton::clicked, reader, [reader] { reader->stepChapter(-1); });
    m_next = button(QStringLiteral("nextChapter"), QStringLiteral("Next Chapter"), QStringLiteral("arrow.right"),
        QStringLiteral("Next chapter (%1)").arg(keys("nextChapter")));
    connect(m_next, &QToolButton::clicked, reader, [reader] { reader->stepChapter(+1); });

    m_goTo = new QLineEdit(this);
    m_goTo->setObjectName(QStringLiteral("quickNav"));
    m_goTo->setPlaceholderText(QStringLiteral("Go to (e.g. Jn 3:16)"));
    m_goTo->setAccessibleName(QStringLiteral("Go to reference"));
    m_goTo->setFixedWidth(kGoToWidth);
    m_goTo->setClearButtonEnabled(false);
    // The filter sees the field's keys before the field does, which is how eventFilter() takes
    // over Return, the arrows and Escape.
    m_goTo->installEventFilter(this);
    QuickNavModel* quickNav = state->quickNav();
    // textEdited is emitted for the user's edits only, so text written back by the handler below
    // does not return to the model.
    connect(m_goTo, &QLineEdit::textEdited, quickNav, &QuickNavModel::setText);
    connect(quickNav, &QuickNavModel::textChanged, this, [this, quickNav] {
        // setText() moves the caret to the end even when the text is the same. Without this test,
        // typing in the middle of a reference would throw the caret to its end after each
        // character.
        if (m_goTo->text() != quickNav->text())
            m_goTo->setText(quickNav->text());
    });
    addWidget(m_goTo);

    m_favorite = button(QStringLiteral("favorite"), QStringLiteral("Add Favorite"), QStringLiteral("star"),
        QStringLiteral("Favorite this chapter (%1)").arg(keys("favorite")));
    connect(m_favorite, &QToolButton::clicked, this, [this] { m_state->annotations()->toggleFavorite(); });
    connect(state->annotations(), &AnnotationsController::isFavoriteChanged, this, &MainWindowToolbar::refresh);
    m_appearance = button(QStringLiteral("appearance"), QStringLiteral("Appearance"), QStringLiteral("textformat.size"),
        QStringLiteral("Theme, preset and typography"));
    connect(
        m_appearance, &QToolButton::clicked, this, [this] { m_state->setShowAppearance(!m_state->showAppearance()); });
    m_ask = button(QStringLiteral("askAI"), QStringLiteral("Ask AI"), QStringLiteral("sparkles"),
        QStringLiteral("Toggle Ask AI (%1)").arg(keys("toggleAsk")));
    // Replaces the icon-only style that button() has just set.
    m_ask->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(m_ask, &QToolButton::clicked, this, [this] { m_state->toggleInspector(); });

    m_overflow = new QToolButton(this);
    m_overflow->setObjectName(QStringLiteral("overflow"));
    m_overflow->setText(QStringLiteral("\u00bb"));
    m_overflow->setAccessibleName(QStringLiteral("More"));
    m_overflow->setToolTip(QStringLiteral("More"));
    m_overflow->setPopupMode(QToolButton::InstantPopup);
    m_overflow->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* menu = new QMenu(m_overflow);
    // Filled at each opening, so the menu shows the items hidden at that moment with their current
    // titles and states.
    connect(menu, &QMenu::aboutToShow, this, &MainWindowToolbar::fillOverflowMenu);
    m_overflow->setMenu(menu);
    // Not made by button(), so it has no entry in m_actions and no symbol to tint; its action is
    // kept in a member of its own.
    m_overflowAction = addWidget(m_overflow);
    m_overflowAction->setVisible(false);
    // Ask AI goes first and Previous Chapter last. Items not listed here, such as Back, Forward,
    // the tabs and the go-to field, stay in the toolbar at any width.
    m_overflowOrder = { m_ask, m_appearance, m_favorite, m_next, m_previous };

    for (auto signal : { &ReaderController::backStackChanged, &ReaderController::forwardStackChanged,
             &ReaderController::positionChanged, &ReaderController::neighboursChanged })
        connect(reader, signal, this, &MainWindowToolbar::refresh);
    connect(state, &WindowState::tabChanged, this, &MainWindowToolbar::refresh);
    // Must come last: it uses the buttons, the tabs and the overflow action made above.
    refresh();
}

QToolButton* MainWindowToolbar::button(
    const QString& name, const QString& title, const QString& icon, const QString& help)
{
    auto* b = new QToolButton(this);
    b->setObjectName(name);
    b->setText(title);
    b->setAccessibleName(title);
    b->setToolTip(help);
    b->setProperty(kSymbolProperty, icon);
    b->setIcon(SymbolIcon::paletteIcon(icon, palette()));
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // A toolbar's layout follows the visibility of the action, not that of the widget, so the
    // action is kept for fitItems().
    m_actions.insert(b, addWidget(b));
    return b;
}

// Through the item's action, which hands it on to the button: a hidden action reads as disabled, and would
// otherwise enable its button again when it shows.
void MainWindowToolbar::setItemEnabled(QToolButton* button, bool enabled)
{
    // Remembered apart from the action, because the overflow menu needs the state of exactly those
    // items whose action is hidden.
    m_enabled.insert(button, enabled);
    m_actions.value(button)->setEnabled(enabled);
}

QToolButton* MainWindowToolbar::appearanceAnchor() const
{
    return m_actions.value(m_appearance)->isVisible() ? m_appearance : m_overflow;
}

void MainWindowToolbar::changeEvent(QEvent* event)
{
    QToolBar::changeEvent(event);
    if (event->type() != QEvent::PaletteChange)
        return;
    // This also finds buttons without a symbol, such as the tab segments; their property reads as
    // an empty string and they are passed over.
    for (QToolButton* b : findChildren<QToolButton*>()) {
        const QString symbol = b->property(kSymbolProperty).toString();
        if (!symbol.isEmpty())
            b->setIcon(SymbolIcon::paletteIcon(symbol, palette()));
    }
}

void MainWindowToolbar::resizeEvent(QResizeEvent* event)
{
    QToolBar::resizeEvent(event);
    fitItems();
}

// Shows every item that fits at the toolbar's width; the rest, trailing ones first, wait in the overflow menu.
void MainWindowToolbar::fitItems()
{
    // The layout's own measure, taken again after each change, so its margins and spacing are counted as it does.
    const auto natural = [this] {
        // Drops the cached size, which could still be the one from before the last item was shown
        // or hidden.
        layout()->invalidate();
        return layout()->sizeHint().width();
    };
    // Starting with everything shown makes the result depend on the present width alone, and
    // brings buttons back when the window widens.
    for (QToolButton* button : std::as_const(m_overflowOrder))
        m_actions.value(button)->setVisible(true);
    // Measured without the overflow button, so its own width cannot push out an item when all of
    // them would fit.
    m_overflowAction->setVisible(false);
    if (natural() <= width())
        return;
    // Shown before the loop so that its width counts. Say the toolbar is 900 wide and needs 950,
    // or 980 with this button: hiding an Ask AI of 70 leaves 910, hiding an Appearance of 30
    // leaves 880, and the loop stops with Favorite still in place. It also stops when the list
    // runs out, even if the rest is still too wide.
    m_overflowAction->setVisible(true);
    for (qsizetype i = 0; i < m_overflowOrder.size() && natural() > width(); ++i)
        m_actions.value(m_overflowOrder[i])->setVisible(false);
}

void MainWindowToolbar::fillOverflowMenu()
{
    QMenu* menu = m_overflow->menu();
    // Deletes the items of the last opening together with their connections.
    menu->clear();
    // In toolbar order, each doing what its button does.
    for (auto it = m_overflowOrder.crbegin(); it != m_overflowOrder.crend(); ++it) {
        QToolButton* button = *it;
        if (m_actions.value(button)->isVisible())
            continue;
        QAction* item = menu->addAction(button->icon(), button->accessibleName());
        // Ask AI and Appearance never pass through setItemEnabled(), so they have no entry and
        // count as enabled.
        item->setEnabled(m_enabled.value(button, true));
        item->setToolTip(button->toolTip());
        // The button itself is disabled while its action is hidden, so click() would do nothing.
        connect(item, &QAction::triggered, button, [button] { Q_EMIT button->clicked(false); });
    }
}

void MainWindowToolbar::refresh()
{
    const ReaderController* reader = m_state->reader();
    setItemEnabled(m_back, !reader->backStack().isEmpty());
    setItemEnabled(m_forward, !reader->forwardStack().isEmpty());
    setItemEnabled(m_previous, reader->neighbour(-1).has_value());
    setItemEnabled(m_next, reader->neighbour(+1).has_value());
    setItemEnabled(m_favorite, reader->position().has_value());
    const bool favorite = m_state->annotations()->isFavorite();
    const QString title = favorite ? QStringLiteral("Remove Favorite") : QStringLiteral("Add Favorite");
    // The overflow menu takes its item's title from the accessible name, so this renames the
    // favorite there too.
    m_favorite->setAccessibleName(title);
    m_favorite->setText(title);
    const QString star = favorite ? QStringLiteral("star.fill") : QStringLiteral("star");
    // Makes a new icon only when the star changes, since a refresh also follows each change of
    // position. The property has to change with the icon, or the next palette change would bring
    // the old star back.
    if (m_favorite->property(kSymbolProperty).toString() != star) {
        m_favorite->setProperty(kSymbolProperty, star);
        m_favorite->setIcon(SymbolIcon::paletteIcon(star, palette()));
    }
    const int tab = int(MainTabs::all().indexOf(m_state->tab()));
    // A tab not in the list gives index -1, for which the group has no button, and the checked
    // segment stays as it is.
    if (QAbstractButton* segment = m_tabs->button(tab))
        segment->setChecked(true);
    fitItems();
}

bool MainWindowToolbar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_goTo || event->type() != QEvent::KeyPress)
        return QToolBar::eventFilter(watched, event);
    QuickNavModel* quickNav = m_state->quickNav();
    switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // jump() runs on each Return, and the window turns to the reader only if it succeeds. The
        // key is consumed either way.
        if (quickNav->jump() && m_state->tab() != MainTab::read)
            m_state->setTab(MainTab::read);
        return true;
    case Qt::Key_Down:
        quickNav->move(+1);
        Q_EMIT suggestionMoved();
        return true;
    case Qt::Key_Up:
        quickNav->move(-1);
        Q_EMIT suggestionMoved();
        return true;
    case Qt::Key_Escape:
        // The model is emptied directly because clear() emits no textEdited and would leave it
        // holding the old text.
        quickNav->setText(QString());
        m_goTo->clear();
        m_goTo->clearFocus();
        // clearFocus() gives the focus to no other widget; the window answers this signal by
        // focusing the reader.
        Q_EMIT goToFocusReleased();
        return true;
    default:
        return QToolBar::eventFilter(watched, event);
    }
}
