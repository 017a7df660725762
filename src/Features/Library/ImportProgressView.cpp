/*
 * Turns the import center's job list into a column of row widgets and paints the floating card
 * behind them. Data flows one way: the center's jobsChanged signal leads to refresh(), which takes
 * a copy of the visible jobs and hands each to its row through setJob(). Clicks go the other way,
 * straight to the center by job id, and show up only once the center reports changed jobs. Rows
 * are matched to jobs by that id, so a row lives as long as its job stays visible. The layout
 * margins and the painted card both derive from kShadowMargin and have to change together.
 */
#include "Features/Library/ImportProgressView.h"

#include "Features/Library/ClampedLabel.h"
#include "Features/Library/ImportCenter.h"
#include "Features/Library/SymbolIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kSymbolSize = 18;
constexpr int kPadding = 10;
constexpr int kRowSpacing = 6;
constexpr int kCornerRadius = 10;

// The symbol points at a string literal, so it stays valid however long the struct is kept.
struct StateLook
{
    const char* symbol;
    QColor tint;
};

StateLook lookFor(ImportCenter::Job::State state, const QPalette& palette)
{
    switch (state) {
    case ImportCenter::Job::State::Running:
        return { "arrow.down.doc", palette.color(QPalette::Highlight) };
    case ImportCenter::Job::State::Done:
        return { "checkmark.circle.fill", SymbolIcon::green() };
    case ImportCenter::Job::State::Failed:
        return { "exclamationmark.triangle.fill", SymbolIcon::orange() };
    case ImportCenter::Job::State::Cancelled:
        return { "xmark.circle", SymbolIcon::secondary(palette) };
    }
    // Reached only by a value outside the enumerators. Without a default case, the compiler can
    // warn when a new state is not handled above.
    return { "xmark.circle", SymbolIcon::secondary(palette) };
}

QFont scaled(QFont font, qreal factor, std::optional<QFont::Weight> weight = std::nullopt)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    if (weight)
        font.setWeight(*weight);
    return font;
}

} // namespace

// One job's row; the card updates it in place so a progress report does not rebuild its buttons.
class ImportProgressRow : public QWidget
{
public:
    ImportProgressRow(ImportCenter* center, const QUuid& id, QWidget* parent)
        : QWidget(parent)
        , m_id(id)
    {
        setObjectName(QStringLiteral("importJob"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);

        m_symbol = new QLabel(this);
        m_symbol->setObjectName(QStringLiteral("symbol"));
        m_symbol->setFixedSize(kSymbolSize, kSymbolSize);
        row->addWidget(m_symbol, 0, Qt::AlignVCenter);

        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        m_name = new ClampedLabel(1, this);
        m_name->setObjectName(QStringLiteral("name"));
        m_name->setFont(scaled(font(), 1.0, QFont::Medium));
        column->addWidget(m_name);
        m_bar = new QProgressBar(this);
        m_bar->setObjectName(QStringLiteral("progress"));
        // The bar counts whole numbers, so the fraction is shown in thousandths, fine enough for
        // smooth movement.
        m_bar->setRange(0, 1000);
        m_bar->setTextVisible(false);
        m_bar->setMaximumHeight(6);
        column->addWidget(m_bar);
        m_message = new ClampedLabel(2, this);
        m_message->setObjectName(QStringLiteral("message"));
        m_message->setFont(scaled(font(), 0.85));
        m_message->setColor(SymbolIcon::secondary(palette()));
        column->addWidget(m_message);
        // The column takes the row's free width, which pushes the controls to the trailing edge.
        row->addLayout(column, 1);

        m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
        m_cancel->setObjectName(QStringLiteral("cancel"));
        m_retry = new QPushButton(QStringLiteral("Retry"), this);
        m_retry->setObjectName(QStringLiteral("retry"));
        for (QPushButton* button : { m_cancel, m_retry }) {
            button->setFont(scaled(font(), 0.85));
            // Inside a dialog, an auto-default button could be triggered by the Enter key; these
            // must be pressed on purpose.
            button->setAutoDefault(false);
            // Reachable with the Tab key, while a mouse click leaves the keyboard focus where it
            // was.
            button->setFocusPolicy(Qt::TabFocus);
            row->addWidget(button, 0, Qt::AlignVCenter);
        }
        m_dismiss = new QToolButton(this);
        m_dismiss->setObjectName(QStringLiteral("dismiss"));
        m_dismiss->setAutoRaise(true);
        m_dismiss->setAccessibleName(QStringLiteral("Dismiss"));
        m_dismiss->setToolTip(QStringLiteral("Dismiss"));
        m_dismiss->setIcon(
            SymbolIcon::pixmap(QStringLiteral("xmark"), 12, SymbolIcon::secondary(palette()), devicePixelRatioF()));
        m_dismiss->setIconSize(QSize(12, 12));
        row->addWidget(m_dismiss, 0, Qt::AlignVCenter);

        // The center may go before the card; the buttons then do nothing.
        QPointer<ImportCenter> guarded(center);
        connect(m_cancel, &QPushButton::clicked, this, [guarded, id] {
            if (guarded)
                guarded->cancel(id);
        });
        connect(m_retry, &QPushButton::clicked, this, [guarded, id] {
            if (guarded)
                guarded->retry(id);
        });
        connect(m_dismiss, &QToolButton::clicked, this, [guarded, id] {
            if (guarded)
                guarded->dismiss(id);
        });
    }

    const QUuid& id() const { return m_id; }

    // Brings the row up to date with the job. It runs for each progress report, so the costlier
    // parts (symbol, tool tip, visibility) are compared first and touched only on a change.
    void setJob(const ImportCenter::Job& job)
    {
        using State = ImportCenter::Job::State;
        // m_state is empty before the first call, so a new row gets its symbol whatever state its
        // job is in.
        if (!m_state || *m_state != job.state) {
            const StateLook look = lookFor(job.state, palette());
            m_symbol->setPixmap(
                SymbolIcon::pixmap(QLatin1String(look.symbol), kSymbolSize, look.tint, devicePixelRatioF()));
            // A pixmap does not tell which symbol it shows; these properties keep the name and
            // tint readable from the widget.
            m_symbol->setProperty("symbolName", QLatin1String(look.symbol));
            m_symbol->setProperty("tint", look.tint);
            m_symbol->setAccessibleName(stateName(job.state));
            m_state = job.state;
        }
        m_name->setText(job.name);
        m_message->setText(job.message);
        // The row of a batch's duplicates names every file with what it duplicates.
        const QString details = job.details.size() > 1 ? job.details.join(QLatin1Char('\n')) : QString();
        // A single detail line gives an empty text and so no tool tip. The accessible description
        // changes along with the tool tip, which is why one comparison covers both.
        if (toolTip() != details) {
            setToolTip(details);
            m_message->setAccessibleDescription(details);
        }
        const bool running = job.state == State::Running;
        // Fractions outside 0 to 1 are pulled to the nearest end and the rest is cut off, not
        // rounded: 0.4567 gives 456, 1.2 gives 1000.
        const int value = int(std::clamp(job.progress, 0.0, 1.0) * 1000);
        if (m_bar->value() != value)
            m_bar->setValue(value);
        setShown(m_bar, running);
        setShown(m_cancel, running);
        // Only a failed or cancelled catalogue job offers Retry. A file job has no entry, and the
        // center's retry() would leave it alone.
        setShown(m_retry, !running && job.state != State::Done && job.entry.has_value());
        setShown(m_dismiss, !running);
    }

private:
    // Showing or hiding a part lays the row out again, so only a change does it.
    static void setShown(QWidget* widget, bool shown)
    {
        // isHidden() tells only whether this widget itself is hidden. isVisible() would also be
        // false while the card is hidden, and the comparison would then misjudge the parts.
        if (widget->isHidden() == shown)
            widget->setVisible(shown);
    }

    // The text a screen reader gives for the symbol, which has no words of its own.
    static QString stateName(ImportCenter::Job::State state)
    {
        switch (state) {
        case ImportCenter::Job::State::Running:
            return QStringLiteral("Importing");
        case ImportCenter::Job::State::Done:
            return QStringLiteral("Imported");
        case ImportCenter::Job::State::Failed:
            return QStringLiteral("Failed");
        case ImportCenter::Job::State::Cancelled:
            return QStringLiteral("Cancelled");
        }
        return {};
    }

    QUuid m_id;
    // The state the symbol was last drawn for, empty until the first setJob().
    std::optional<ImportCenter::Job::State> m_state;
    QLabel* m_symbol = nullptr;
    ClampedLabel* m_name = nullptr;
    QProgressBar* m_bar = nullptr;
    ClampedLabel* m_message = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_retry = nullptr;
    QToolButton* m_dismiss = nullptr;
};

ImportProgressView::ImportProgressView(ImportCenter* center, QWidget* parent)
    : QFrame(parent)
    , m_center(center)
{
    setObjectName(QStringLiteral("importProgress"));
    setAccessibleName(QStringLiteral("Imports"));
    setAttribute(Qt::WA_TranslucentBackground);
    const int margin = kShadowMargin + kPadding;
    m_rows = new QVBoxLayout(this);
    // The painted card sits 2 points higher than the widget's middle, and the rows follow it. With
    // a margin of 18 the rows start 16 from the top and end 20 from the bottom; the card's edges
    // lie at 6 and 10, so 10 points of padding remain on both sides.
    m_rows->setContentsMargins(margin, margin - 2, margin, margin + 2);
    m_rows->setSpacing(kRowSpacing);
    if (m_center)
        connect(m_center, &ImportCenter::jobsChanged, this, &ImportProgressView::refresh);
    // Picks up jobs that were already listed before the card was created, and hides the card if
    // there are none.
    refresh();
}

// A host 1000 wide gets a card of 396 (380 plus 8 of shadow room on each side); one 300 wide gets
// 300. heightForWidth() gives a negative number when the layout's height does not depend on its
// width, and the size hint's height is used then.
QSize ImportProgressView::sizeForWidth(int availableWidth) const
{
    const int width = std::min(availableWidth, kMaximumWidth + 2 * kShadowMargin);
    const int height = heightForWidth(width);
    return QSize(width, height >= 0 ? height : sizeHint().height());
}

// Has a quick path for unchanged rows and a slow one that rebuilds the column when jobs came, went
// or moved. Without a center the list is empty, which hides the card.
void ImportProgressView::refresh()
{
    const QList<ImportCenter::Job> jobs = m_center ? m_center->visibleJobs() : QList<ImportCenter::Job>();
    // Running imports report many times a second: while the same jobs stay listed in the same order, only the
    // rows' texts and bars change and nothing is laid out again.
    const bool sameRows = jobs.size() == m_rowWidgets.size()
        && std::equal(jobs.cbegin(), jobs.cend(), m_rowWidgets.cbegin(),
            [](const ImportCenter::Job& job, const ImportProgressRow* row) { return job.id == row->id(); });
    if (sameRows) {
        for (qsizetype i = 0; i < jobs.size(); ++i)
            m_rowWidgets[i]->setJob(jobs[i]);
        // Two empty lists also count as the same rows, so the very first call can end up here and
        // must still hide the card.
        if (isHidden() != jobs.isEmpty())
            setVisible(!jobs.isEmpty());
        return;
    }
    QList<ImportProgressRow*> kept;
    for (ImportProgressRow* row : std::as_const(m_rowWidgets)) {
        const bool visible = std::any_of(
            jobs.cbegin(), jobs.cend(), [&](const ImportCenter::Job& job) { return job.id == row->id(); });
        if (visible)
            kept << row;
        else
            delete row;
    }
    m_rowWidgets.clear();
    // Deletes only the layout's items; the kept row widgets belong to the card and survive to be
    // added again in the jobs' order.
    while (m_rows->count() > 0)
        delete m_rows->takeAt(0);
    for (const ImportCenter::Job& job : jobs) {
        auto found = std::find_if(
            kept.cbegin(), kept.cend(), [&](const ImportProgressRow* row) { return row->id() == job.id; });
        ImportProgressRow* row = found != kept.cend() ? *found : new ImportProgressRow(m_center, job.id, this);
        // Filled before it is shown, so a new row never appears with blank texts or with buttons
        // that do not fit its state.
        row->setJob(job);
        row->setVisible(true);
        m_rows->addWidget(row);
        m_rowWidgets << row;
    }
    setVisible(!jobs.isEmpty());
    // The number of rows may have changed, and with it the size hint the parent works from.
    updateGeometry();
}

void ImportProgressView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by the shadow's room and moved up 2 points, which leaves 6 above and 10 below. The
    // outermost ring reaches 6 + 2 = 8 points below the card and so is not cut off.
    const QRectF card = QRectF(rect()).adjusted(kShadowMargin, kShadowMargin - 2, -kShadowMargin, -kShadowMargin - 2);
    // A soft shadow below the card: rings that fade outwards, moved 2 points down.
    for (int ring = kShadowMargin - 2; ring >= 1; --ring) {
        QPainterPath path;
        // The radius grows with the ring, which keeps the corners concentric with the card's.
        path.addRoundedRect(
            card.adjusted(-ring, -ring, ring, ring).translated(0, 2), kCornerRadius + ring, kCornerRadius + ring);
        // The rings are filled shapes that overlap, so their darkness adds up towards the card.
        // The outermost, ring 6, has an alpha of 84 / 39, cut to 2; ring 1 has 84 / 4 = 21.
        painter.fillPath(path, QColor(0, 0, 0, int(84.0 / (ring * ring + 3))));
    }
    QPainterPath path;
    path.addRoundedRect(card, kCornerRadius, kCornerRadius);
    QColor material = palette().color(QPalette::Window);
    // Nearly opaque, so the content below shows through faintly. The fill comes after the shadow
    // and covers the part of the rings under the card.
    material.setAlpha(242);
    painter.fillPath(path, material);
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlpha(28);
    painter.setPen(QPen(edge, 1));
    // The painter has no brush set, so this draws only the outline and leaves the fill as it is.
    painter.drawPath(path);
}
