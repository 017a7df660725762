/*
 * Builds a two-step welcome dialog and keeps it in line with the model and the assistant settings.
 * The constructor creates both steps with their widgets, connects the change signals and then runs
 * the three refresh methods once, so first display and later updates share one path. User actions
 * go to the model, whose signals lead back to a refresh; the widgets hold no state of their own
 * that decides anything. Downloads begin when the dialog is first shown, not when it is
 * constructed.
 */
#include "Features/Library/WelcomeView.h"

#include "Core/Support/BundleResources.h"
#include "Features/Ask/AISetupCard.h"
#include "Features/Ask/ClaudeSettingsStore.h"
#include "Features/Controls/RoundedCard.h"
#include "Features/Library/ClampedLabel.h"
#include "Features/Library/ImportCenter.h"
#include "Features/Library/SymbolIcon.h"
#include "Features/Library/WelcomeModel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Works in points, so the font passed in must have a point size; one set in pixels reports -1
// here. A 10 point font with factor 0.85 becomes 8.5 points. Bold is set either way, so a bold
// font passed without the flag comes back regular.
QFont scaled(QFont font, qreal factor, bool bold = false)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

QLabel* plainLabel(const QString& text, QWidget* parent, const QString& name = {})
{
    auto* label = new QLabel(text, parent);
    // Titles, licences and similar text come from data; as plain text, characters such as < are
    // shown rather than read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

// Changes a copy of the widget's palette and sets it back, since palette() gives read access only.
// The colour then stays fixed on this widget until it is set again, even if the application's
// palette changes.
void setTextColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

// A symbol and a text side by side, both in one colour.
class SymbolLabel : public QWidget
{
public:
    SymbolLabel(QWidget* parent, const QString& name)
        : QWidget(parent)
    {
        setObjectName(name);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        m_symbol = new QLabel(this);
        m_symbol->setFixedSize(16, 16);
        row->addWidget(m_symbol, 0, Qt::AlignTop);
        m_text = plainLabel(QString(), this, QStringLiteral("text"));
        row->addWidget(m_text, 1);
    }

    // Symbol and text change together, so they cannot disagree in colour. The pixmap is rendered
    // for the device pixel ratio at the time of the call and is not redrawn for another screen
    // until the next call.
    void set(const QString& symbol, const QString& text, const QColor& colour)
    {
        m_symbol->setPixmap(SymbolIcon::pixmap(symbol, 16, colour, devicePixelRatioF()));
        // A pixmap does not tell which symbol it came from, so the name is kept beside it as a
        // property.
        m_symbol->setProperty("symbolName", symbol);
        m_text->setText(text);
        setTextColour(m_text, colour);
    }

    QString text() const { return m_text->text(); }

private:
    QLabel* m_symbol = nullptr;
    QLabel* m_text = nullptr;
};

// A small spinning arc for work whose progress is not known yet.
class BusySpinner : public QWidget
{
public:
    explicit BusySpinner(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("spinner"));
        setFixedSize(16, 16);
        m_timer.setInterval(80);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            // A step of 30 degrees every 80 ms takes 12 steps, or 960 ms, for a full turn. The
            // remainder keeps the angle between 0 and 330.
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    // The timer runs only while the spinner is visible. A stacked widget hides the pages that are
    // not current, so rows in another status cause no repaints.
    void showEvent(QShowEvent*) override { m_timer.start(); }
    void hideEvent(QHideEvent*) override { m_timer.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(SymbolIcon::secondary(palette()), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt measures arc angles in sixteenths of a degree, counter-clockwise, so the negated
        // start makes the arc turn clockwise. Its length of 270 degrees leaves a quarter open,
        // which makes the turning visible. The inset of 2 keeps the 2 wide pen inside the widget.
        painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

} // namespace

// One catalogue entry of the versions step, with its title, details and status.
class WelcomeRow : public QWidget
{
public:
    WelcomeRow(WelcomeModel* model, QWidget* parent)
        : QWidget(parent)
        , m_model(model)
    {
        setObjectName(QStringLiteral("welcomeRow"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        m_title = plainLabel(QString(), this, QStringLiteral("title"));
        m_title->setFont(scaled(font(), 1.0, true));
        column->addWidget(m_title);
        m_detail = plainLabel(QString(), this, QStringLiteral("detail"));
        m_detail->setFont(scaled(font(), 0.85));
        setTextColour(m_detail, SymbolIcon::secondary(palette()));
        column->addWidget(m_detail);
        row->addLayout(column, 1);

        // The pages must be added in the order of WelcomeModel::Status, because setRow uses the
        // enum's value as the page index: installed is 0, waiting 1, running 2 and failed 3. A new
        // status needs a page at the same position.
        m_status = new QStackedWidget(this);
        m_status->setObjectName(QStringLiteral("status"));
        // The label keeps to the trailing edge of the status column, as the other statuses do.
        auto* installed = new QWidget(m_status);
        auto* installedRow = new QHBoxLayout(installed);
        installedRow->setContentsMargins(0, 0, 0, 0);
        installedRow->addStretch(1);
        m_installed = new SymbolLabel(installed, QStringLiteral("installed"));
        m_installed->set(QStringLiteral("checkmark.circle.fill"), QStringLiteral("Installed"), SymbolIcon::green());
        installedRow->addWidget(m_installed);
        m_status->addWidget(installed);

        auto* waiting = new QWidget(m_status);
        auto* waitingRow = new QHBoxLayout(waiting);
        waitingRow->setContentsMargins(0, 0, 0, 0);
        waitingRow->addStretch(1);
        m_spinner = new BusySpinner(waiting);
        waitingRow->addWidget(m_spinner);
        m_status->addWidget(waiting);

        auto* running = new QWidget(m_status);
        auto* runningColumn = new QVBoxLayout(running);
        runningColumn->setContentsMargins(0, 0, 0, 0);
        runningColumn->setSpacing(2);
        m_bar = new QProgressBar(running);
        m_bar->setObjectName(QStringLiteral("progress"));
        // A finer scale than percent, since the bar takes whole numbers: a progress of 0.375 is
        // shown as 375.
        m_bar->setRange(0, 1000);
        m_bar->setTextVisible(false);
        m_bar->setFixedWidth(140);
        m_bar->setMaximumHeight(6);
        runningColumn->addWidget(m_bar, 0, Qt::AlignRight);
        m_runningMessage = new ClampedLabel(1, running);
        m_runningMessage->setObjectName(QStringLiteral("runningMessage"));
        m_runningMessage->setFont(scaled(font(), 0.8));
        m_runningMessage->setColor(SymbolIcon::secondary(palette()));
        m_runningMessage->setAlignment(Qt::AlignRight);
        m_runningMessage->setFixedWidth(140);
        runningColumn->addWidget(m_runningMessage, 0, Qt::AlignRight);
        m_status->addWidget(running);

        auto* failed = new QWidget(m_status);
        auto* failedColumn = new QVBoxLayout(failed);
        failedColumn->setContentsMargins(0, 0, 0, 0);
        failedColumn->setSpacing(2);
        m_retry = new QPushButton(QStringLiteral("Retry"), failed);
        m_retry->setObjectName(QStringLiteral("retry"));
        // Push buttons in a dialog are auto-default, so with the focus here this one would take
        // over the Enter key from the step's main button.
        m_retry->setAutoDefault(false);
        failedColumn->addWidget(m_retry, 0, Qt::AlignRight);
        m_failedMessage = new ClampedLabel(2, failed);
        m_failedMessage->setObjectName(QStringLiteral("failedMessage"));
        m_failedMessage->setFont(scaled(font(), 0.8));
        m_failedMessage->setColor(SymbolIcon::orange());
        m_failedMessage->setAlignment(Qt::AlignRight);
        m_failedMessage->setFixedWidth(200);
        failedColumn->addWidget(m_failedMessage, 0, Qt::AlignRight);
        m_status->addWidget(failed);
        row->addWidget(m_status, 0, Qt::AlignVCenter);

        // The entry is read at the time of the click, not when connecting, so a row that has been
        // given another entry retries the one it now shows.
        connect(m_retry, &QPushButton::clicked, this, [this] { m_model->retry(m_entry); });
    }

    // Overwrites everything the row shows, so the same widget can serve one entry after another.
    // The message goes to both the running and the failed page; only the page chosen by the status
    // is visible.
    void setRow(const WelcomeModel::Row& row)
    {
        m_entry = row.entry;
        m_title->setText(row.entry.title);
        m_detail->setText(WelcomeModel::detailLine(row.entry));
        m_status->setCurrentIndex(int(row.status));
        // Clamping comes before the conversion, so a progress outside 0 to 1 still gives a value
        // within the bar's range; 1.2 becomes 1000.
        m_bar->setValue(int(std::clamp(row.progress, 0.0, 1.0) * 1000));
        m_runningMessage->setText(row.message);
        m_failedMessage->setText(row.message);
    }

private:
    WelcomeModel* m_model;
    CatalogEntry m_entry;
    QLabel* m_title = nullptr;
    QLabel* m_detail = nullptr;
    QStackedWidget* m_status = nullptr;
    SymbolLabel* m_installed = nullptr;
    BusySpinner* m_spinner = nullptr;
    QProgressBar* m_bar = nullptr;
    ClampedLabel* m_runningMessage = nullptr;
    QPushButton* m_retry = nullptr;
    ClampedLabel* m_failedMessage = nullptr;
};

// The settings store is held by reference and must outlive the dialog, while the model is a child
// and goes with it. Both steps have to exist before the refresh methods run, as these use their
// widgets without checking for null.
WelcomeView::WelcomeView(ImportCenter* center, std::shared_ptr<AppDatabase> database,
    ClaudeSettingsStore& claudeSettings, const Catalog& catalog, QWidget* parent)
    : QDialog(parent)
    , m_claude(claudeSettings)
{
    setObjectName(QStringLiteral("welcome"));
    setWindowTitle(QStringLiteral("Welcome to Verdanth"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);
    m_model = new WelcomeModel(center, std::move(database), catalog, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    // Ties the dialog to the layout's size hint: it is resized when a step, a row or the setup
    // card is shown or hidden, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Only the current step is visible, so the sheet takes the height of the step it shows.
    m_versionsStep = makeVersionsStep();
    m_assistantStep = makeAssistantStep();
    layout->addWidget(m_versionsStep);
    layout->addWidget(m_assistantStep);

    connect(m_model, &WelcomeModel::changed, this, &WelcomeView::refreshVersions);
    connect(m_model, &WelcomeModel::stepChanged, this, &WelcomeView::refreshStep);
    connect(&m_claude, &ClaudeSettingsStore::availabilityChanged, this, &WelcomeView::refreshAssistant);
    connect(&m_claude, &ClaudeSettingsStore::cliPathChanged, this, &WelcomeView::refreshAssistant);
    refreshVersions();
    refreshAssistant();
    refreshStep();
}

WelcomeView::~WelcomeView() = default;

bool WelcomeView::shouldShow(const std::shared_ptr<AppDatabase>& database)
{
    return WelcomeModel::shouldShow(database);
}

// A dialog can be shown more than once; the model's started flag makes every show after the first
// have no effect on the downloads.
void WelcomeView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_model->startDownloads();
}

// Lays out the heading shared by both steps and returns the step's column, to which the caller
// appends the rest of its widgets. The column is the step's own layout, so the step owns it. Title
// and symbol get their font and size here, overriding what the caller set.
QVBoxLayout* WelcomeView::addStep(
    QWidget* step, const QString& name, QLabel* symbol, QLabel* title, const QString& subtitle)
{
    step->setObjectName(name);
    // The dialog's width less its left and right margins of 24 each. Changing those margins means
    // changing this as well.
    step->setFixedWidth(kWidth - 48);
    auto* column = new QVBoxLayout(step);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    symbol->setFixedSize(64, 64);
    header->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(4);
    title->setFont(scaled(font(), 1.6, true));
    heading->addWidget(title);
    auto* under = plainLabel(subtitle, step);
    setTextColour(under, SymbolIcon::secondary(palette()));
    heading->addWidget(under);
    header->addLayout(heading, 1);
    column->addLayout(header);
    return column;
}

QWidget* WelcomeView::makeVersionsStep()
{
    auto* step = new QWidget(this);
    auto* icon = new QLabel(step);
    icon->setPixmap(QIcon(BundleResources::path(QStringLiteral("icons/verdanth.svg"))).pixmap(64, 64));
    QVBoxLayout* column = addStep(step, QStringLiteral("versionsStep"), icon,
        plainLabel(QStringLiteral("Welcome to Verdanth"), step, QStringLiteral("welcomeTitle")),
        QStringLiteral("Two public-domain translations are being installed so you can start reading right away."));

    m_toggle = new QCheckBox(QStringLiteral("Include the deuterocanonical books in the World English Bible"), step);
    m_toggle->setObjectName(QStringLiteral("webWithDC"));
    m_toggle->setChecked(m_model->webWithDC());
    // Only a change by the user switches the download, never the first display.
    connect(m_toggle, &QCheckBox::toggled, m_model, &WelcomeModel::setWebWithDC);
    column->addWidget(m_toggle);

    auto* box = new RoundedCard(QPalette::AlternateBase, 1.0, step);
    box->setObjectName(QStringLiteral("entries"));
    // The rows are added later by refreshVersions, which also reaches the card through this
    // layout's parent widget, to parent new rows and to hide the card when there are none.
    m_entries = new QVBoxLayout(box);
    m_entries->setContentsMargins(10, 10, 10, 10);
    m_entries->setSpacing(8);
    column->addWidget(box);

    auto* note = plainLabel(QStringLiteral("The KJV comes from %1 (with Apocrypha), which has the most reliable verse "
                                           "markup. More versions — and your own EPUBs — can be added in "
                                           "Settings ▸ Library or by dropping an EPUB on the window.")
                                .arg(QLatin1String(Catalog::kDisplayName)),
        step, QStringLiteral("note"));
    note->setFont(scaled(font(), 0.95));
    setTextColour(note, SymbolIcon::secondary(palette()));
    column->addWidget(note);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_continue = new QPushButton(step);
    m_continue->setObjectName(QStringLiteral("welcomeContinue"));
    m_continue->setDefault(true);
    connect(m_continue, &QPushButton::clicked, m_model, &WelcomeModel::continueToAssistant);
    buttons->addWidget(m_continue);
    column->addLayout(buttons);
    return step;
}

QWidget* WelcomeView::makeAssistantStep()
{
    auto* step = new QWidget(this);
    m_aiSymbol = new QLabel(step);
    m_aiSymbol->setAlignment(Qt::AlignCenter);
    m_aiSymbol->setPixmap(
        SymbolIcon::pixmap(QStringLiteral("sparkles"), 40, palette().color(QPalette::WindowText), devicePixelRatioF()));
    QVBoxLayout* column = addStep(step, QStringLiteral("assistantStep"), m_aiSymbol,
        plainLabel(QStringLiteral("Set up Ask AI"), step, QStringLiteral("assistantTitle")),
        QStringLiteral("Optional. Everything else in Verdanth works without it."));

    auto* status = new SymbolLabel(step, QStringLiteral("assistantStatus"));
    column->addWidget(status);
    // What is kept is the inner label, found by the object name that SymbolLabel gives it.
    // refreshAssistant goes back from it to its parent, so the label must stay a direct child of
    // the SymbolLabel.
    m_aiStatus = status->findChild<QLabel*>(QStringLiteral("text"));
    m_card = new AISetupCard(m_claude, true, step);
    connect(m_card, &AISetupCard::settingsRequested, this, &WelcomeView::settingsRequested);
    column->addWidget(m_card);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_done = new QPushButton(step);
    m_done->setObjectName(QStringLiteral("welcomeAIDone"));
    m_done->setDefault(true);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(m_done);
    column->addLayout(buttons);
    return step;
}

// Runs on each change of the model, progress included, so it adjusts the existing rows instead of
// building them anew. Rows are matched by position, not by entry: after a switch of the first
// entry, the first row is simply filled with the new one.
void WelcomeView::refreshVersions()
{
    const QList<CatalogEntry> entries = m_model->entries();
    // The count can shrink or grow when the catalogue has an entry for one choice but not for the
    // other. Surplus rows go from the end, and deleting a widget also takes it out of its layout.
    while (m_rows.size() > entries.size())
        delete m_rows.takeLast();
    while (m_rows.size() < entries.size()) {
        auto* row = new WelcomeRow(m_model, m_entries->parentWidget());
        m_entries->addWidget(row);
        m_rows << row;
    }
    for (qsizetype i = 0; i < entries.size(); ++i)
        m_rows[i]->setRow(m_model->row(entries[i]));
    m_entries->parentWidget()->setVisible(!entries.isEmpty());
    m_continue->setText(m_model->continueTitle());
    // The checkbox follows the stored choice, which may differ from what it shows. Blocking its
    // signals keeps this correction from being passed to the model as if the user had clicked.
    if (m_toggle->isChecked() != m_model->webWithDC()) {
        const QSignalBlocker blocker(m_toggle);
        m_toggle->setChecked(m_model->webWithDC());
    }
}

// The cases are tried in order: a known command-line path decides the status by itself, and only
// without one does availability choose between the other two. The setup card is shown just in the
// case where neither is there. The button's text depends on availability alone, not on the path.
void WelcomeView::refreshAssistant()
{
    auto* status = static_cast<SymbolLabel*>(m_aiStatus->parentWidget());
    const bool ready = m_claude.availability().kind == AIAvailability::Kind::ready;
    if (m_claude.cliPath()) {
        status->set(QStringLiteral("checkmark.circle.fill"),
            QStringLiteral("Claude Code is installed. Ask AI will answer with your Claude subscription."),
            SymbolIcon::green());
        m_card->hide();
    } else if (!ready) {
        status->set(QStringLiteral("xmark.circle"), QStringLiteral("Claude Code wasn't found on this computer."),
            SymbolIcon::secondary(palette()));
        m_card->show();
    } else {
        status->set(QStringLiteral("checkmark.circle.fill"), QStringLiteral("Ask AI will answer with OpenRouter."),
            SymbolIcon::green());
        m_card->hide();
    }
    m_done->setText(ready ? QStringLiteral("Start Reading") : QStringLiteral("Skip"));
}

// Both steps mark their button as the default while being built, and a dialog has only one, so the
// later one would keep it. Giving it again to the visible step's button makes Enter act on what
// the user sees. Any step other than 0 counts as the assistant step.
void WelcomeView::refreshStep()
{
    m_versionsStep->setVisible(m_model->step() == 0);
    m_assistantStep->setVisible(m_model->step() != 0);
    (m_model->step() == 0 ? m_continue : m_done)->setDefault(true);
}
