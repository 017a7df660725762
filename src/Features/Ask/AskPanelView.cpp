/*
 * Lays out a question-and-answer panel as a vertical split, with the header and transcript above
 * and either a setup card or the question composer below. Clicks, keys and typed text are passed
 * to the model, the settings store or the window; their change signals then run the refresh
 * methods, which rewrite the widgets from that state. The constructor therefore builds the widgets
 * first, connects the signals next and runs each refresh once at the end. The transcript's web
 * view is only borrowed: showing the panel moves it in, and the destructor lets it go before child
 * widgets are deleted.
 */
#include "Features/Ask/AskPanelView.h"

#include "Core/Studies/Study.h"
#include "Features/Annotations/AnnotationsController.h"
#include "Features/Ask/AISetupCard.h"
#include "Features/Ask/AskModel.h"
#include "Features/Ask/AskProviderMenu.h"
#include "Features/Ask/AssistantLook.h"
#include "Features/Ask/ClaudeSettingsStore.h"
#include "Features/Ask/ClaudeSwitchNote.h"
#include "Features/Ask/TranscriptViewer.h"
#include "Features/Controls/LayoutTabOrder.h"
#include "Features/Environment/DesktopColorScheme.h"
#include "Features/Library/SymbolIcon.h"
#include "Features/Reader/ReaderSettingsStore.h"
#include "Features/Studies/StudiesController.h"
#include "Features/WebRenderer/ViewerController.h"
#include "Features/Window/VerticalSplit.h"
#include "Features/Window/WindowState.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <algorithm>

namespace {

// Both the shortcuts and the button tooltips read these constants, so the help text follows a
// change of keys.
constexpr auto kSendKeys = Qt::CTRL | Qt::Key_Return;
constexpr auto kStopKeys = Qt::CTRL | Qt::Key_Period;

QString nativeText(QKeySequence keys)
{
    return keys.toString(QKeySequence::NativeText);
}

// Sizes the icon to the widget's text height and draws it for the screen's pixel ratio. The tint
// is fixed in the pixmap, so a different colour needs a new icon.
QIcon symbol(const QString& name, const QWidget* widget, const QColor& tint)
{
    const int size = widget->fontMetrics().height();
    return QIcon(SymbolIcon::pixmap(name, size, tint, widget->devicePixelRatioF()));
}

// There is no default case, so a compiler that checks enum switches can point out a newly added
// kind. The return after the switch answers for a value outside the enumerators.
QString kindSymbol(AskContextItem::Kind kind)
{
    switch (kind) {
    case AskContextItem::Kind::reading:
        return QStringLiteral("book");
    case AskContextItem::Kind::passage:
        return QStringLiteral("text.quote");
    case AskContextItem::Kind::notes:
        return QStringLiteral("note.text");
    case AskContextItem::Kind::study:
        return QStringLiteral("text.book.closed");
    case AskContextItem::Kind::file:
        return QStringLiteral("doc");
    }
    return QStringLiteral("doc");
}

QToolButton* borderless(QWidget* parent, const QString& name)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    return button;
}

// A context chip: a capsule tinted by whether it is active.
class ChipButton : public QToolButton
{
public:
    // The active state is fixed for the life of a chip. When it changes, refreshChips builds a new
    // chip instead of updating this one.
    ChipButton(bool active, QWidget* parent)
        : QToolButton(parent)
        , m_active(active)
    {
        setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        setCursor(Qt::PointingHandCursor);
        // A chip gives up width down to its symbols and an ellipsis, so its × and the "Add context" button after
        // the chips stay in the row however long a label and however narrow the panel.
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        AssistantLook::setCaptionFont(this);
        if (!active)
            AssistantLook::setSecondary(this);
    }

protected:
    // Paints the whole chip without the base class, left to right: icon, elided label, trailing
    // mark. The gaps here must add up to those in withText, or the label would be cut at its own
    // size hint.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = m_active ? palette().color(QPalette::Highlight) : SymbolIcon::secondary(palette());
        fill.setAlphaF(m_active ? 0.18 : 0.12);
        QPainterPath capsule;
        // The half-pixel inset keeps the antialiased edge inside the widget, and a radius of half
        // the height makes the ends semicircles.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.fillPath(capsule, fill);
        const int iconSize = fontMetrics().height();
        int x = 8;
        icon().paint(&painter, QRect(x, (height() - iconSize) / 2, iconSize, iconSize));
        x += iconSize + 4;
        painter.setPen(palette().color(foregroundRole()));
        const int trailing = iconSize * 3 / 4;
        // With a font height of 16 the icon takes 16 and the mark 12, so the text starts at 28 and
        // gets the width less 52.
        const QRect textBox(x, 0, width() - x - 4 - trailing - 8, height());
        painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
            fontMetrics().elidedText(text(), Qt::ElideRight, textBox.width()));
        const QColor tint = palette().color(foregroundRole());
        const QPixmap mark = SymbolIcon::pixmap(
            m_active ? QStringLiteral("xmark") : QStringLiteral("plus"), trailing, tint, devicePixelRatioF());
        painter.drawPixmap(width() - 8 - trailing, (height() - trailing) / 2, mark);
    }

    QSize sizeHint() const override
    {
        // A pixel to spare: the elided text is measured more finely than the advance.
        return withText(std::min(fontMetrics().horizontalAdvance(text()) + 1, 240));
    }
    QSize minimumSizeHint() const override
    {
        // A label narrower than two ellipses uses its own width, so the minimum never asks for
        // more than the text needs.
        return withText(std::min(fontMetrics().horizontalAdvance(text()), fontMetrics().horizontalAdvance(u'…') * 2));
    }

private:
    QSize withText(int textWidth) const
    {
        const int iconSize = fontMetrics().height();
        // Mirrors the horizontal steps of paintEvent: at a font height of 16 the fixed parts come
        // to 8 + 16 + 4 + 4 + 12 + 8 = 52, to which the text width is added.
        return { 8 + iconSize + 4 + textWidth + 4 + iconSize * 3 / 4 + 8, fontMetrics().height() + 6 };
    }

    bool m_active;
};

} // namespace

// The model and window must not be null, since both are dereferenced here. The reader settings may
// be null, in which case the panel leaves the theme alone.
AskPanelView::AskPanelView(AskModel* model, WindowState* window, ReaderSettingsStore* readerSettings, QWidget* parent)
    : QWidget(parent)
    , m_window(window)
    , m_model(model)
    , m_readerSettings(readerSettings)
{
    setObjectName(QStringLiteral("askPanel"));
    // Has to be set before the setup card and the composer are built, as both are handed the
    // dereferenced store.
    m_claude = m_model->claude();
    // The file and passage dialogs sit behind replaceable callables. chooseAndAddFiles and
    // promptPassage test them before calling, so an empty one acts like a cancelled dialog.
    chooseFiles = [](QWidget* parent) { return QFileDialog::getOpenFileNames(parent); };
    askPassage = [](QWidget* parent) -> std::optional<QString> {
        QInputDialog dialog(parent);
        dialog.setWindowTitle(QStringLiteral("Add Passage"));
        dialog.setLabelText(QStringLiteral("Add Passage"));
        dialog.setOkButtonText(QStringLiteral("Add"));
        dialog.setCancelButtonText(QStringLiteral("Cancel"));
        // QInputDialog has no setter for a placeholder, so its line edit is looked up among the
        // children; if none is found, the dialog simply shows no example.
        if (auto* field = dialog.findChild<QLineEdit*>())
            field->setPlaceholderText(QStringLiteral("e.g. 1 Kings 3 or Rom 5:1-11"));
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.textValue();
    };

    auto* top = new QWidget(this);
    auto* topColumn = new QVBoxLayout(top);
    topColumn->setContentsMargins(0, 0, 0, 0);
    topColumn->setSpacing(0);
    topColumn->addWidget(makeHeader());
    auto* divider = new QFrame(top);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    topColumn->addWidget(divider);
    // Starts as an empty host with a layout. showEvent puts the web view into it, and the stretch
    // of 1 below gives it the height the header leaves over.
    m_transcript = new QWidget(top);
    m_transcript->setObjectName(QStringLiteral("answers"));
    m_transcript->setAccessibleName(QStringLiteral("Answers"));
    auto* transcriptLayout = new QVBoxLayout(m_transcript);
    transcriptLayout->setContentsMargins(0, 0, 0, 0);
    topColumn->addWidget(m_transcript, 1);

    auto* bottom = new QWidget(this);
    auto* bottomColumn = new QVBoxLayout(bottom);
    bottomColumn->setContentsMargins(8, 8, 8, 8);
    m_lower = new QStackedWidget(bottom);
    bottomColumn->addWidget(m_lower);
    m_setupPage = new QWidget(m_lower);
    auto* setupColumn = new QVBoxLayout(m_setupPage);
    setupColumn->setContentsMargins(0, 0, 0, 0);
    m_setupCard = new AISetupCard(*m_claude, false, m_setupPage);
    setupColumn->addWidget(m_setupCard);
    setupColumn->addStretch(1);
    connect(m_setupCard, &AISetupCard::settingsRequested, this, &AskPanelView::settingsRequested);
    m_lower->addWidget(m_setupPage);
    // makeComposer parents its page to m_lower, so the stack must exist by now. refreshLowerPane
    // then picks between the two pages.
    m_lower->addWidget(makeComposer());

    m_split = new VerticalSplit(
        QStringLiteral("askPanel.splitFraction"), kDefaultSplitFraction, 140, 130, top, bottom, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_split);

    AskModel* observed = m_model;
    // The open session decides the history title and tick as well as whether a new conversation
    // can be started, so both are refreshed.
    connect(observed, &AskModel::sessionChanged, this, [this] {
        refreshHistory();
        refreshNewConversation();
    });
    connect(observed, &AskModel::sessionsChanged, this, &AskPanelView::refreshHistory);
    connect(observed, &AskModel::exchangesChanged, this, &AskPanelView::refreshNewConversation);
    // A running answer locks the provider button and swaps Send for Stop.
    connect(observed, &AskModel::runningExchangeIdChanged, this, [this] {
        refreshProvider();
        refreshAction();
    });
    connect(observed, &AskModel::statusTextChanged, this, &AskPanelView::refreshAction);
    // The query can change from typing or from the model. refreshEditor compares before writing,
    // so text that came from the editor is not set on it again.
    connect(observed, &AskModel::queryChanged, this, [this] {
        refreshEditor();
        refreshMentions();
        refreshAction();
    });
    connect(observed, &AskModel::includeReadingChanged, this, &AskPanelView::refreshChips);
    connect(observed, &AskModel::extraContextChanged, this, &AskPanelView::refreshChips);
    connect(observed, &AskModel::readingLabelChanged, this, &AskPanelView::refreshChips);
    connect(observed, &AskModel::lastErrorChanged, this, &AskPanelView::refreshError);
    connect(m_claude, &ClaudeSettingsStore::settingsChanged, this, [this] {
        refreshProvider();
        refreshLowerPane();
    });
    connect(m_claude, &ClaudeSettingsStore::cliPathChanged, this, &AskPanelView::refreshProvider);
    connect(m_claude, &ClaudeSettingsStore::hasOpenRouterKeyChanged, this, &AskPanelView::refreshProvider);
    connect(m_claude, &ClaudeSettingsStore::openRouterModelsChanged, this, &AskPanelView::refreshProvider);
    connect(m_claude, &ClaudeSettingsStore::availabilityChanged, this, [this] {
        refreshProvider();
        refreshLowerPane();
        m_model->render(false);
    });
    // The cost display shows in the transcript; it alone among the settings re-renders it.
    auto showCost = std::make_shared<bool>(m_claude->settings().showCost);
    // The handler gets no word of which setting changed, so the last seen value is kept with the
    // connection and compared. If it was false and some other setting changes, false equals false
    // and nothing is rendered; only a flip goes on.
    connect(m_claude, &ClaudeSettingsStore::settingsChanged, this, [this, showCost] {
        if (m_claude->settings().showCost == *showCost)
            return;
        *showCost = m_claude->settings().showCost;
        m_model->render(false);
    });
    connect(m_window, &WindowState::focusAnswersChanged, this, &AskPanelView::refreshFocusToggle);
    // The window may have no studies or annotations controller. The connection is made only here,
    // so a controller has to exist by now for the panel to follow it.
    if (StudiesController* studies = m_window->studies())
        connect(studies, &StudiesController::recentStudiesChanged, this, &AskPanelView::refreshAddContext);
    if (AnnotationsController* annotations = m_window->annotations())
        connect(annotations, &AnnotationsController::askSeedChanged, this, [this] {
            // A hidden panel leaves the seed where it is, and showEvent collects it when the panel
            // is next shown.
            if (isVisible())
                takeSeed();
        });
    if (m_readerSettings)
        connect(m_readerSettings, &ReaderSettingsStore::settingsChanged, this, [this] {
            // A theme change while hidden is likewise caught up by showEvent.
            if (isVisible())
                applyTheme();
        });

    // The widget-with-children context limits these keys to moments when the focus is inside the
    // panel, so they stay free elsewhere in the window.
    auto* send = new QShortcut(QKeySequence(kSendKeys), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(send, &QShortcut::activated, this, [this] { m_model->send(); });
    // Enter on the keypad is a different key from Return and carries the keypad modifier, so it
    // needs a shortcut of its own.
    auto* sendKeypad
        = new QShortcut(QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_Enter)), this,
            nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(sendKeypad, &QShortcut::activated, this, [this] { m_model->send(); });
    auto* stop = new QShortcut(QKeySequence(kStopKeys), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(stop, &QShortcut::activated, this, [this] { m_model->stop(); });

    // Signals report only later changes, so the starting state is pulled once here. These calls
    // dereference widgets made above and must stay after the building code.
    refreshHistory();
    refreshProvider();
    refreshNewConversation();
    refreshFocusToggle();
    refreshLowerPane();
    refreshChips();
    refreshAddContext();
    refreshEditor();
    refreshMentions();
    refreshError();
    refreshAction();
}

// Qt deletes child widgets with their parent, and the web view is shared through its controller. A
// view still inside this panel is therefore hidden and detached first, so that it outlives the
// panel; one that has already moved to another panel is left alone.
AskPanelView::~AskPanelView()
{
    if (!m_model)
        return;
    if (ViewerController* controller = m_model->viewer().controller(); controller && controller->hasWebView()) {
        QWebEngineView* view = controller->webView();
        if (view->parentWidget() && isAncestorOf(view)) {
            view->hide();
            view->setParent(nullptr);
        }
    }
}

QString AskPanelView::placeholderText()
{
    return QStringLiteral("Ask about this passage… (use @Rom 5:1-11 to add a passage)");
}

QString AskPanelView::readingHelp(bool included)
{
    return included
        ? QStringLiteral("Included: book, chapter, version, full chapter text and selection. Click to leave out.")
        : QStringLiteral("Click to include the current chapter");
}

// No mentions give an empty string, which refreshMentions takes as the sign to hide the label.
// Mentions of "Rom 5" and "1 Kings 3" give "Will add: Rom 5, 1 Kings 3".
QString AskPanelView::mentionPreview(const QStringList& mentions)
{
    if (mentions.isEmpty())
        return {};
    return QStringLiteral("Will add: ") + mentions.join(QStringLiteral(", "));
}

// The key combination is only named here for the tooltip; the panel's own shortcuts are send and
// stop. Changing the combination means changing this text too.
QString AskPanelView::newConversationHelp()
{
    return QStringLiteral("New conversation (%1): starts a fresh conversation; this one stays in the history menu")
        .arg(nativeText(QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_A)));
}

// Creates the header with its menus still empty. refreshHistory and refreshProvider fill them, and
// refreshFocusToggle supplies the toggle's icon and texts.
QWidget* AskPanelView::makeHeader()
{
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("askHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 5, 8, 5);
    row->setSpacing(8);
    const QColor tint = palette().color(QPalette::ButtonText);

    m_historyButton = borderless(header, QStringLiteral("askHistory"));
    m_historyButton->setPopupMode(QToolButton::InstantPopup);
    m_historyButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_historyButton->setIcon(symbol(QStringLiteral("bubble.left.and.text.bubble.right"), this, tint));
    m_historyButton->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_historyMenu = new QMenu(m_historyButton);
    m_historyButton->setMenu(m_historyMenu);
    row->addWidget(m_historyButton);
    row->addStretch(1);

    m_providerButton = borderless(header, QStringLiteral("askProvider"));
    m_providerButton->setPopupMode(QToolButton::InstantPopup);
    m_providerButton->setToolTip(
        QStringLiteral("Which model answers. Change models and keys in Settings ▸ Assistant."));
    m_providerButton->setAccessibleName(QStringLiteral("Answering model"));
    AssistantLook::setCaptionFont(m_providerButton);
    m_providerMenu = new QMenu(m_providerButton);
    m_providerMenu->setToolTipsVisible(false);
    m_providerButton->setMenu(m_providerMenu);
    row->addWidget(m_providerButton);

    m_newConversation = borderless(header, QStringLiteral("newConversation"));
    m_newConversation->setIcon(symbol(QStringLiteral("square.and.pencil"), this, tint));
    m_newConversation->setToolTip(newConversationHelp());
    m_newConversation->setAccessibleName(QStringLiteral("New conversation"));
    connect(m_newConversation, &QToolButton::clicked, this, [this] { m_model->newConversation(); });
    row->addWidget(m_newConversation);

    m_focusToggle = borderless(header, QStringLiteral("focusAnswers"));
    // Only the window's state is changed here. The button's look follows through
    // focusAnswersChanged, so it also stays right when something else changes that state.
    connect(
        m_focusToggle, &QToolButton::clicked, this, [this] { m_window->setFocusAnswers(!m_window->focusAnswers()); });
    row->addWidget(m_focusToggle);
    return header;
}

// Builds the page from top to bottom and stores the widgets the refresh methods write to. Labels
// start empty; their text and visibility are set by those methods.
QWidget* AskPanelView::makeComposer()
{
    m_composer = new QWidget(m_lower);
    m_composer->setObjectName(QStringLiteral("askComposer"));
    auto* column = new QVBoxLayout(m_composer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    m_switchNote = new ClaudeSwitchNote(*m_claude, m_composer);
    column->addWidget(m_switchNote);

    auto* scroll = new QScrollArea(m_composer);
    scroll->setObjectName(QStringLiteral("askChips"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Neither scroll bar is ever shown, because fitChips narrows the chips to the viewport
    // instead.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    m_chipScroll = scroll;
    // The viewport bounds the chip row, so its resize events, and not the panel's, are what
    // trigger fitChips.
    scroll->viewport()->installEventFilter(this);
    // The chips take the keys; the row is no stop of its own.
    scroll->setFocusPolicy(Qt::NoFocus);
    m_chipRow = new QWidget(scroll);
    m_chipLayout = new QHBoxLayout(m_chipRow);
    m_chipLayout->setContentsMargins(0, 0, 0, 0);
    m_chipLayout->setSpacing(6);
    m_addContext = borderless(m_chipRow, QStringLiteral("addContext"));
    m_addContext->setPopupMode(QToolButton::InstantPopup);
    m_addContext->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_addContext->setIcon(symbol(QStringLiteral("plus.circle"), this, palette().color(QPalette::ButtonText)));
    m_addContext->setToolTip(QStringLiteral("Add context"));
    m_addContext->setAccessibleName(QStringLiteral("Add context"));
    m_addContextMenu = new QMenu(m_addContext);
    m_addContextMenu->addAction(QStringLiteral("Passage…"), this, &AskPanelView::promptPassage);
    // The doubled ampersand shows as one; a single one would mark a keyboard mnemonic.
    m_addContextMenu->addAction(
        QStringLiteral("My Notes && Highlights for This Chapter"), this, [this] { m_model->addChapterNotes(); });
    m_studyMenu = m_addContextMenu->addMenu(QStringLiteral("Study"));
    m_addContextMenu->addAction(QStringLiteral("File from Disk…"), this, &AskPanelView::chooseAndAddFiles);
    m_addContext->setMenu(m_addContextMenu);
    // The add button and the stretch after it are the two permanent items at the end of this
    // layout. refreshChips counts on exactly these two when it clears the row, so another fixed
    // item would need a change there.
    m_chipLayout->addWidget(m_addContext);
    m_chipLayout->addStretch(1);
    scroll->setWidget(m_chipRow);
    // Measured after the icon is set, so the row's height follows the finished button.
    scroll->setFixedHeight(m_addContext->sizeHint().height() + 2);
    column->addWidget(scroll);

    m_editor = new QPlainTextEdit(m_composer);
    m_editor->setObjectName(QStringLiteral("askQuery"));
    m_editor->setAccessibleName(QStringLiteral("Question"));
    m_editor->setPlaceholderText(placeholderText());
    // Tab leaves the editor instead of inserting a tab character, which keeps the rest of the
    // panel reachable by keyboard.
    m_editor->setTabChangesFocus(true);
    m_editor->installEventFilter(this);
    // This signal also fires when refreshEditor writes the model's text into the editor. The
    // comparison stops that text from being sent back to the model.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        if (m_editor->toPlainText() != m_model->query())
            m_model->setQuery(m_editor->toPlainText());
    });
    column->addWidget(m_editor, 1);

    m_mentions = AssistantLook::plainLabel(QString(), m_composer);
    m_mentions->setObjectName(QStringLiteral("askMentions"));
    AssistantLook::setCaptionFont(m_mentions);
    AssistantLook::setSecondary(m_mentions);
    column->addWidget(m_mentions);

    m_error = AssistantLook::plainLabel(QString(), m_composer);
    m_error->setObjectName(QStringLiteral("askError"));
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    AssistantLook::setCaptionFont(m_error);
    AssistantLook::setTint(m_error, AssistantLook::red());
    // Caps the message at three lines so a long error cannot squeeze out the editor: a line
    // spacing of 14 gives 44 pixels. It must come after the caption font is set, since the metrics
    // depend on it.
    m_error->setMaximumHeight(m_error->fontMetrics().lineSpacing() * 3 + 2);
    column->addWidget(m_error);

    auto* action = new QHBoxLayout;
    m_busy = AssistantLook::busyIndicator(m_composer);
    action->addWidget(m_busy);
    m_status = AssistantLook::plainLabel(QString(), m_composer);
    m_status->setObjectName(QStringLiteral("askStatus"));
    AssistantLook::setCaptionFont(m_status);
    AssistantLook::setSecondary(m_status);
    action->addWidget(m_status);
    action->addStretch(1);
    m_send = new QPushButton(QStringLiteral("Send"), m_composer);
    m_send->setObjectName(QStringLiteral("askSend"));
    m_send->setToolTip(QStringLiteral("Send (%1)").arg(nativeText(QKeySequence(kSendKeys))));
    // With auto-default off, a plain Enter inside a dialog is not routed to this button.
    m_send->setAutoDefault(false);
    connect(m_send, &QPushButton::clicked, this, [this] { m_model->send(); });
    action->addWidget(m_send);
    m_stop = new QPushButton(QStringLiteral("Stop"), m_composer);
    m_stop->setObjectName(QStringLiteral("askStop"));
    m_stop->setToolTip(QStringLiteral("Stop (%1)").arg(nativeText(QKeySequence(kStopKeys))));
    m_stop->setAutoDefault(false);
    connect(m_stop, &QPushButton::clicked, this, [this] { m_model->stop(); });
    action->addWidget(m_stop);
    column->addLayout(action);
    return m_composer;
}

// Makes a chip but does not place it; refreshChips inserts it in the row. The accessible name
// keeps the raw label, while the visible text goes through buttonText.
QWidget* AskPanelView::chip(
    const QString& label, const QString& symbolName, bool active, const QString& help, std::function<void()> action)
{
    auto* button = new ChipButton(active, m_chipRow);
    button->setText(AssistantLook::buttonText(label));
    button->setAccessibleName(label);
    // Qt tooltips treat text that looks like HTML as rich text, so the help is escaped to show
    // literally.
    button->setToolTip(help.toHtmlEscaped());
    button->setIcon(symbol(symbolName, this, palette().color(button->foregroundRole())));
    connect(button, &QToolButton::clicked, this, std::move(action));
    return button;
}

// Serves two watched objects: the chip viewport, whose resize refits the chips and then passes on,
// and the editor, whose send keys are consumed.
bool AskPanelView::eventFilter(QObject* watched, QEvent* event)
{
    if (m_chipScroll && watched == m_chipScroll->viewport() && event->type() == QEvent::Resize)
        fitChips();
    // Qt offers a key as a ShortcutOverride before it looks for shortcuts. Accepting that keeps
    // the shortcut from firing and brings the key back as an ordinary KeyPress, so both event
    // types are handled.
    if (watched == m_editor && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool returnKey = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const bool keypadEnter = key->key() == Qt::Key_Enter && key->modifiers().testFlag(Qt::KeypadModifier);
        // Return or Enter with Ctrl sends, and so does keypad Enter without Ctrl. Plain Return
        // falls through and gives the editor its line break.
        if (returnKey && (key->modifiers().testFlag(Qt::ControlModifier) || keypadEnter)) {
            // Taken here, so the editor inserts no line break and the panel's shortcut does not send twice.
            event->accept();
            // One stroke arrives as two events: for Ctrl+Return the override is only accepted, and
            // the key press that follows sends once.
            if (event->type() == QEvent::KeyPress)
                m_model->send();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool AskPanelView::focusNextPrevChild(bool next)
{
    // The transcript's view and the setup buttons are made or moved in after the rest, which puts them last in
    // Qt's chain: Tab follows the layout instead (header, answers, divider, the lower part).
    return LayoutTabOrder::move(this, next) || QWidget::focusNextPrevChild(next);
}

// The view is moved in before the theme is applied, so the setup and render that follow reach a
// view that is already in place. The seed comes after that and may move the focus to the editor.
void AskPanelView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // One web view per window: whichever panel is shown holds it.
    if (ViewerController* controller = m_model->viewer().controller()) {
        QWebEngineView* view = controller->webView();
        // A view that is already here is left untouched. Otherwise addWidget reparents it, which
        // takes it away from whichever panel held it.
        if (view->parentWidget() != m_transcript) {
            m_transcript->layout()->addWidget(view);
            // A widget that changes window goes to the end of the Tab order; the answers stand under the header.
            QWidget::setTabOrder(m_focusToggle, view->focusProxy() ? view->focusProxy() : view);
            // Changing a widget's parent hides it, so it has to be shown again.
            view->show();
        }
    }
    applyTheme();
    takeSeed();
    startAppearanceWork();
}

// Moving the generation on makes the pending callbacks of startAppearanceWork stale, so a hidden
// panel does not act on them.
void AskPanelView::hideEvent(QHideEvent* event)
{
    ++m_shownGeneration;
    QWidget::hideEvent(event);
}

void AskPanelView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && isVisible())
        applyTheme();
}

// The application-wide palette event is handled here and the widget's own in changeEvent. If both
// arrive for one switch, the second finds the theme already applied and does nothing.
bool AskPanelView::event(QEvent* event)
{
    if (event->type() == QEvent::ApplicationPaletteChange && isVisible())
        applyTheme();
    return QWidget::event(event);
}

// Compares the wanted theme with the one recorded in the model and stops if they match, which
// makes it cheap to call on every show and palette event. The record is kept in the model, so it
// outlasts this panel.
void AskPanelView::applyTheme()
{
    if (!m_readerSettings)
        return;
    const ReaderTheme theme = m_readerSettings->settings().theme(DesktopColorScheme::current());
    const QString raw = ReaderAppearance::rawValue(theme);
    if (m_model->themeApplied() == raw)
        return;
    m_model->setThemeApplied(raw);
    if (ViewerController* controller = m_model->viewer().controller())
        controller->setup(raw, false);
    m_model->render(false);
}

// Hands a waiting seed to the model once and puts the cursor in the question field.
void AskPanelView::takeSeed()
{
    AnnotationsController* annotations = m_window ? m_window->annotations() : nullptr;
    if (!annotations || !annotations->askSeed())
        return;
    // Copied before the controller's seed is cleared below, since clearing it would empty the
    // value being read. If clearing signals a change, the nested call finds no seed and returns.
    const AskSeed seed = *annotations->askSeed();
    m_model->takeSeed(seed);
    annotations->setAskSeed(std::nullopt);
    m_editor->setFocus(Qt::OtherFocusReason);
}

// Refreshes the automatic model choice, then loads the model list, then renders the transcript,
// each step starting from the callback of the one before. It runs only when OpenRouter is the
// ready provider.
void AskPanelView::startAppearanceWork()
{
    const AIAvailability availability = m_claude->availability();
    if (availability.kind != AIAvailability::Kind::ready || availability.provider != AIProvider::openRouter)
        return;
    // Each run takes a new number and hideEvent takes another. If this showing gets 5, hiding
    // makes it 6, and callbacks still holding 5 do nothing even after the panel is shown again.
    const quint64 generation = ++m_shownGeneration;
    QPointer<AskPanelView> self(this);
    // The guarded pointer is tested first because the panel may be destroyed before a callback
    // arrives; only then can its generation be read.
    auto alive = [self, generation] { return self && self->m_shownGeneration == generation; };
    m_claude->refreshAutoModelIfNeeded(QDateTime::currentDateTime(), [self, alive] {
        if (!alive())
            return;
        self->m_claude->loadOpenRouterModels(false, [self, alive] {
            if (alive())
                self->m_model->render(false);
        });
    });
}

void AskPanelView::chooseAndAddFiles()
{
    const QStringList files = chooseFiles ? chooseFiles(this) : QStringList();
    for (const QString& file : files)
        m_model->addFile(file);
}

void AskPanelView::promptPassage()
{
    const std::optional<QString> text = askPassage ? askPassage(this) : std::nullopt;
    // Only a missing value counts as cancelled. An empty text that was confirmed still goes to the
    // model.
    if (text)
        m_model->addPassage(*text);
}

// Rebuilds the button and its whole menu from the model. Clearing the menu deletes its old actions
// and their connections, so repeated calls do not pile up handlers.
void AskPanelView::refreshHistory()
{
    const std::optional<AskSession>& open = m_model->session();
    const QString title
        = open && open->title && !open->title->isEmpty() ? *open->title : QStringLiteral("New conversation");
    // The title is shortened to 220 pixels before buttonText converts it, so the cut falls in the
    // real title. The tooltip carries it in full.
    m_historyButton->setText(
        AssistantLook::buttonText(m_historyButton->fontMetrics().elidedText(title, Qt::ElideRight, 220)));
    m_historyButton->setToolTip(title.toHtmlEscaped());

    m_historyMenu->clear();
    m_historyMenu->addAction(QStringLiteral("New Conversation"), this, [this] { m_model->newConversation(); });
    const QList<AskSession>& sessions = m_model->sessions();
    // With no stored sessions the menu holds just the first entry, without separators or a delete
    // entry.
    if (sessions.isEmpty())
        return;
    m_historyMenu->addSeparator();
    for (const AskSession& session : sessions.mid(0, kHistoryLimit)) {
        QString text = session.title && !session.title->isEmpty() ? *session.title : QStringLiteral("Conversation");
        if (open && open->id == session.id)
            text += QStringLiteral(" ✓");
        // The session is captured by value because the loop's reference would be dead by the time
        // the entry is chosen, and the model's list may have changed.
        m_historyMenu->addAction(AssistantLook::buttonText(text), this, [this, session] { m_model->load(session); });
    }
    m_historyMenu->addSeparator();
    if (open) {
        QAction* remove = m_historyMenu->addAction(QStringLiteral("Delete This Conversation"));
        remove->setObjectName(QStringLiteral("deleteConversation"));
        // Fixes the target when the menu is built, so the entry deletes the conversation it was
        // made for. A session change rebuilds the menu with the new id.
        const QString id = open->id;
        connect(remove, &QAction::triggered, this, [this, id] { m_model->deleteSession(id); });
    }
}

void AskPanelView::refreshProvider()
{
    m_providerButton->setText(AssistantLook::buttonText(m_claude->providerLabel()));
    // While an answer is running the button is disabled, so the provider cannot be switched from
    // here midway.
    m_providerButton->setEnabled(!m_model->runningExchangeId());
    m_providerMenu->clear();
    const QList<AskProviderMenu::Item> items = AskProviderMenu::items(*m_claude);
    bool sectionShown = false;
    for (const AskProviderMenu::Item& item : items) {
        // The heading goes in once, before the first item that is not Claude Code. Items of kinds
        // claudeCode, other, other come out as the first item, the heading, then the other two;
        // this relies on the Claude Code items coming first.
        if (item.kind != AskProviderMenu::Item::Kind::claudeCode && !sectionShown) {
            m_providerMenu->addSection(QStringLiteral("OpenRouter"));
            sectionShown = true;
        }
        QAction* action = m_providerMenu->addAction(AssistantLook::buttonText(item.title));
        // Only the current choice is checkable, so the others appear as plain commands without an
        // empty check mark.
        action->setCheckable(item.checked);
        action->setChecked(item.checked);
        action->setEnabled(item.enabled);
        connect(action, &QAction::triggered, this, [this, item] {
            // A true result from choose is passed on as a request to open the settings.
            if (AskProviderMenu::choose(*m_claude, item))
                Q_EMIT settingsRequested();
        });
    }
}

void AskPanelView::refreshNewConversation()
{
    // Enabled only when there is something to leave behind: an open session or at least one
    // exchange.
    m_newConversation->setEnabled(m_model->session() || !m_model->exchanges().isEmpty());
}

void AskPanelView::refreshFocusToggle()
{
    const bool focus = m_window->focusAnswers();
    m_focusToggle->setIcon(symbol(focus ? QStringLiteral("arrow.down.right.and.arrow.up.left")
                                        : QStringLiteral("arrow.up.left.and.arrow.down.right"),
        this, palette().color(QPalette::ButtonText)));
    m_focusToggle->setToolTip(focus ? QStringLiteral("Show the reader again") : QStringLiteral("Focus on answers"));
    m_focusToggle->setAccessibleName(focus ? QStringLiteral("Show reader") : QStringLiteral("Focus on answers"));
}

// Both pages stay alive in the stack, so a question typed before the assistant became unavailable
// is still in the editor when the composer returns.
void AskPanelView::refreshLowerPane()
{
    const bool ready = m_claude->availability().kind == AIAvailability::Kind::ready;
    m_lower->setCurrentWidget(ready ? m_composer : m_setupPage);
}

// Throws away the chips and builds them anew in front of the add button: the reading chip first,
// if there is a reading label, then the extra context in the model's order.
void AskPanelView::refreshChips()
{
    // Takes from the front until only the add button and the stretch remain. Three chips make a
    // count of 5, so the loop runs three times.
    while (m_chipLayout->count() > 2) {
        QLayoutItem* item = m_chipLayout->takeAt(0);
        // Hidden at once, because the deferred deletion would otherwise leave the old chip visible
        // beside the new ones for a while.
        item->widget()->hide();
        // Deletion waits for the event loop because the chip may be the very button whose click
        // led here. The layout item belongs to the caller after takeAt and is deleted directly.
        item->widget()->deleteLater();
        delete item;
    }
    int at = 0;
    if (const std::optional<QString> reading = m_model->readingLabel()) {
        const bool included = m_model->includeReading();
        // Clicking this chip toggles it instead of removing it: left out, it stays in the row with
        // a plus mark so the chapter can be included again.
        QWidget* readingChip = chip(*reading, QStringLiteral("book"), included, readingHelp(included),
            [this] { m_model->setIncludeReading(!m_model->includeReading()); });
        readingChip->setObjectName(QStringLiteral("readingChip"));
        m_chipLayout->insertWidget(at++, readingChip);
    }
    for (const AskContextItem& item : m_model->extraContext()) {
        const QString id = item.id;
        QWidget* itemChip
            = chip(item.label, kindSymbol(item.kind), true, QStringLiteral("Click to remove"), [this, id] {
                  // The list is read again at the time of the click and filtered by id, so context
                  // added since the chip was built is kept.
                  QList<AskContextItem> items = m_model->extraContext();
                  items.removeIf([&](const AskContextItem& each) { return each.id == id; });
                  m_model->setExtraContext(items);
              });
        itemChip->setObjectName(QStringLiteral("contextChip"));
        m_chipLayout->insertWidget(at++, itemChip);
    }
    fitChips();
}

void AskPanelView::fitChips()
{
    // Where the chips do not fit, the longest give up width first, down to their symbols and an ellipsis; short
    // labels stay whole as long as they can.
    QList<QWidget*> chips;
    for (int i = 0; i < m_chipLayout->count(); ++i) {
        // The stretch has no widget and is skipped along with the add button, which keeps its
        // fixed size.
        QWidget* widget = m_chipLayout->itemAt(i)->widget();
        if (widget && widget != m_addContext && !widget->isHidden())
            chips << widget;
    }
    const int spacing = m_chipLayout->spacing();
    // Each chip accounts for one gap, the last one being the gap before the add button. A viewport
    // of 400, a button of 30 and three chips 6 apart leave 400 - 30 - 18 = 352.
    int room = m_chipScroll->viewport()->width() - m_addContext->sizeHint().width() - spacing * int(chips.size());
    QList<int> hints;
    for (QWidget* chip : chips)
        hints << chip->sizeHint().width();
    std::vector<int> sorted(hints.begin(), hints.end());
    std::sort(sorted.begin(), sorted.end());
    // The largest cap under which the chips fit.
    int cap = sorted.empty() ? 0 : sorted.back();
    int below = 0;
    // Walks up from the narrowest chip and asks whether all remaining chips would fit at this
    // width. For 60, 150 and 300 in a room of 352, 60 * 3 = 180 fits; then 60 + 150 * 2 = 360 does
    // not, so the cap is (352 - 60) / 2 = 146 and the chips get 60, 146 and 146. If the walk never
    // stops, the cap stays at the widest hint and none is trimmed.
    for (size_t i = 0; i < sorted.size(); ++i) {
        const int rest = int(sorted.size() - i);
        if (below + sorted[i] * rest >= room) {
            // The room can be negative in a very narrow panel, so the cap is held at zero.
            cap = std::max(0, (room - below) / rest);
            break;
        }
        below += sorted[i];
    }
    for (QWidget* chip : chips)
        chip->setMaximumWidth(std::max(chip->minimumSizeHint().width(), std::min(chip->sizeHint().width(), cap)));
}

// Fills the study submenu. Without a studies controller the list is empty and the submenu is
// disabled.
void AskPanelView::refreshAddContext()
{
    m_studyMenu->clear();
    const QList<Study> studies = m_window->studies() ? m_window->studies()->recentStudies() : QList<Study>();
    m_studyMenu->setEnabled(!studies.isEmpty());
    for (const Study& study : studies) {
        const QString title = study.title;
        // The text is produced while the menu is built and captured by the entry, so choosing it
        // adds the study as it stood then. recentStudiesChanged rebuilds the entries.
        const QString markdown = study.contextMarkdown();
        m_studyMenu->addAction(
            AssistantLook::buttonText(title), this, [this, title, markdown] { m_model->addStudy(title, markdown); });
    }
}

void AskPanelView::refreshEditor()
{
    // Setting the text resets the cursor and the undo history, so it is done only when the
    // contents differ. While the user types, the model already holds the same text and the cursor
    // stays put.
    if (m_editor->toPlainText() != m_model->query())
        m_editor->setPlainText(m_model->query());
}

void AskPanelView::refreshMentions()
{
    const QString preview = mentionPreview(AskModel::mentions(m_model->query()));
    m_mentions->setText(preview);
    m_mentions->setVisible(!preview.isEmpty());
}

void AskPanelView::refreshError()
{
    const std::optional<QString>& error = m_model->lastError();
    m_error->setText(error.value_or(QString()));
    // Visibility follows whether an error is present, not whether its text is empty.
    m_error->setVisible(error.has_value());
}

// Switches the row between two states: idle with Send, or running with the busy indicator, the
// status and Stop. An empty status text falls back to a general one.
void AskPanelView::refreshAction()
{
    const bool running = m_model->runningExchangeId().has_value();
    m_busy->setVisible(running);
    m_status->setVisible(running);
    m_status->setText(m_model->statusText().isEmpty() ? QStringLiteral("Answering…") : m_model->statusText());
    m_send->setVisible(!running);
    m_stop->setVisible(running);
    // A query of only spaces or line breaks leaves the button disabled. This governs the button
    // alone; the keyboard routes call the model's send directly.
    m_send->setEnabled(!m_model->query().trimmed().isEmpty());
}
