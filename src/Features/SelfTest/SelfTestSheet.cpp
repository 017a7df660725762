/*
 * Shows a dialog that runs a list of checks on a worker thread and displays the outcome as a
 * verdict, counts and one row per result. A run goes from runChecks, which builds the list and
 * starts the thread, through a call queued back to the application object, to finish, which stores
 * the report. showState derives the whole display from whether m_report holds a value: the
 * progress page while it is empty, the result list once it is set. The report must therefore be
 * reset or stored before showState is called. Row heights are computed by fitRows, after the rows
 * are built and whenever the list's viewport is resized.
 */
#include "Features/SelfTest/SelfTestSheet.h"

#include "Features/Controls/CurrentItemFocus.h"
#include "Features/SelfTest/SelfTestRunner.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>
#include <QVBoxLayout>
#include <QtMath>

namespace {

// Fixed colours rather than palette ones, shared by the overall verdict and the result rows.
const QColor kGreen(0x34, 0xc7, 0x59);
const QColor kRed(0xff, 0x3b, 0x30);

QColor secondaryColor(const QWidget* widget)
{
    return widget->palette().color(QPalette::PlaceholderText);
}

// The platform has no system symbol set: each symbol is drawn in its shape and colour.
QPixmap symbol(const QString& name, const QColor& color, int size, qreal ratio)
{
    // The pixmap is allocated in device pixels but painted in logical units: size 18 at ratio 2
    // gives 36 by 36 pixels, while the drawing below still counts to 18. The ratio must be set
    // before the painter is opened for that scaling to apply.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined, so the corners outside the shape must be cleared
    // first.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The one-unit margin leaves room for smoothed edges. For size 18 the box is 16 wide, its
    // centre is (9, 9) and r is 8.
    const QRectF box(1, 1, size - 2, size - 2);
    const QPointF c = box.center();
    const qreal r = box.width() / 2;

    QPainterPath shape;
    // The prefix of the name picks the outline, and later its ending picks filled or stroked.
    // "checkmark.circle.fill" does not match this prefix, so it falls through to the circle and
    // still gets the tick.
    if (name.startsWith(QLatin1String("checkmark.seal"))) {
        // A rosette of twelve scallops.
        for (int i = 0; i < 24; ++i) {
            // Steps of 15 degrees starting at the top, since y grows downwards and the first angle
            // is -90 degrees. Odd points are pulled in to 0.84 of the radius, which makes the
            // notches.
            const qreal angle = M_PI * i / 12 - M_PI / 2;
            const qreal radius = i % 2 ? r * 0.84 : r;
            const QPointF point(c.x() + radius * std::cos(angle), c.y() + radius * std::sin(angle));
            i ? shape.lineTo(point) : shape.moveTo(point);
        }
        shape.closeSubpath();
    } else if (name.startsWith(QLatin1String("xmark.octagon"))) {
        for (int i = 0; i < 8; ++i) {
            // Corners sit at 22.5, 67.5, 112.5 degrees and so on. The half-step offset gives the
            // octagon flat sides at top and bottom instead of points.
            const qreal angle = M_PI * (2 * i + 1) / 8;
            const QPointF point(c.x() + r * std::cos(angle), c.y() + r * std::sin(angle));
            i ? shape.lineTo(point) : shape.moveTo(point);
        }
        shape.closeSubpath();
    } else {
        shape.addEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
    }

    const bool filled = name.endsWith(QLatin1String(".fill"));
    // The line grows with the symbol: 2 units at size 18, about 1.8 at size 16, and never thinner
    // than 1.5, which takes over below size 13.5.
    const qreal stroke = qMax<qreal>(1.5, size / 9.0);
    if (filled)
        p.fillPath(shape, color);
    else
        p.strokePath(shape, QPen(color, stroke * 0.8));

    // White stands out on a filled shape; on an outlined one the mark takes the outline's colour.
    QPen mark(filled ? QColor(Qt::white) : color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(mark);
    // Half the width of the inner mark; with r at 8 it is 3.36.
    const qreal k = r * 0.42;
    if (name.startsWith(QLatin1String("checkmark"))) {
        // The tick runs from the left, down to its low point, then up to the right; positive y
        // offsets lie below the centre.
        const QPointF points[] = { { c.x() - k, c.y() + k * 0.05 }, { c.x() - k * 0.25, c.y() + k * 0.75 },
            { c.x() + k, c.y() - k * 0.65 } };
        p.drawPolyline(points, 3);
    } else if (name.startsWith(QLatin1String("xmark"))) {
        // The arms are diagonal, so their offsets are shortened to keep the cross from looking
        // larger than the other marks.
        const qreal x = k * 0.8;
        p.drawLine(QPointF(c.x() - x, c.y() - x), QPointF(c.x() + x, c.y() + x));
        p.drawLine(QPointF(c.x() - x, c.y() + x), QPointF(c.x() + x, c.y() - x));
    } else {
        // A name with neither prefix gets a horizontal bar, as "minus.circle" does for skipped
        // checks.
        p.drawLine(QPointF(c.x() - k, c.y()), QPointF(c.x() + k, c.y()));
    }
    return pixmap;
}

QLabel* symbolLabel(const QString& name, const QColor& color, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Without a parent there is no widget to ask for its pixel ratio, so the application's is
    // used.
    label->setPixmap(symbol(name, color, size, parent ? parent->devicePixelRatioF() : qApp->devicePixelRatio()));
    label->setFixedSize(size, size);
    return label;
}

// Changes the text colour on a copy of the label's palette, so its other colours stay as they
// were.
void setTextColor(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

// The lambda shares ownership of the database for as long as the sheet keeps its source. The
// checks are built when a run calls it, not here.
SelfTestSheet::SelfTestSheet(std::shared_ptr<AppDatabase> database, QWidget* parent)
    : SelfTestSheet([database = std::move(database)] { return SelfTestRunner::checks(database); }, parent)
{
}

// Builds both pages and the buttons but starts no run; that waits for showEvent.
SelfTestSheet::SelfTestSheet(CheckSource source, QWidget* parent)
    : QDialog(parent)
    , m_source(std::move(source))
{
    setObjectName(QStringLiteral("selfTest"));
    setWindowTitle(QStringLiteral("Self-Test"));
    setMinimumSize(560, 420);
    resize(640, 520);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Self-Test"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    title->setFont(titleFont);
    header->addWidget(title);
    header->addStretch(1);
    m_resultIcon = new QLabel(this);
    // The same size as the verdict symbol drawn in showState; change both together.
    m_resultIcon->setFixedSize(18, 18);
    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("result"));
    m_counts = new QLabel(this);
    m_counts->setObjectName(QStringLiteral("counts"));
    setTextColor(m_counts, secondaryColor(this));
    header->addWidget(m_resultIcon);
    header->addWidget(m_result);
    header->addSpacing(8);
    header->addWidget(m_counts);

    m_body = new QStackedWidget(this);
    auto* running = new QWidget(m_body);
    auto* runningLayout = new QVBoxLayout(running);
    runningLayout->addStretch(1);
    m_progress = new QProgressBar(running);
    // An empty range makes the bar a busy indicator, as no progress is reported during a run.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    runningLayout->addWidget(m_progress);
    auto* runningLabel = new QLabel(QStringLiteral("Running checks…"), running);
    runningLabel->setObjectName(QStringLiteral("runningLabel"));
    runningLabel->setAlignment(Qt::AlignCenter);
    runningLayout->addWidget(runningLabel);
    runningLayout->addStretch(1);
    m_list = new QListWidget(m_body);
    m_list->setObjectName(QStringLiteral("results"));
    m_list->setAccessibleName(QStringLiteral("Results"));
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // A Tab stop whose arrow keys walk the rows, so a screen reader speaks each one as it becomes current.
    m_list->setFocusPolicy(Qt::StrongFocus);
    CurrentItemFocus::follow(m_list);
    // Long details wrap to the list's width; the rows follow it when the sheet is resized.
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setResizeMode(QListView::Adjust);
    // Rows differ in height, so scrolling by whole rows would jump past parts of long details.
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The viewport is watched rather than the list because its width also changes when the
    // vertical scroll bar comes or goes.
    m_list->viewport()->installEventFilter(this);
    // The order fixes the page numbers showState uses: 0 for the progress page, 1 for the results.
    m_body->addWidget(running);
    m_body->addWidget(m_list);

    auto* footer = new QHBoxLayout;
    m_copy = new QPushButton(QStringLiteral("Copy Report"), this);
    m_runAgain = new QPushButton(QStringLiteral("Run Again"), this);
    m_live = new QCheckBox(QStringLiteral("Live AI round-trip"), this);
    m_live->setToolTip(QStringLiteral(
        "Sends “Reply with OK” with the selected provider (uses a little of your Claude or OpenRouter usage)"));
    // Set before toggled is connected, so loading the setting does not write it back.
    m_live->setChecked(SelfTestRunner::liveClaudeRoundTrip());
    m_done = new QPushButton(QStringLiteral("Done"), this);
    // Return answers "Done" alone, whichever button has the focus.
    m_copy->setAutoDefault(false);
    m_runAgain->setAutoDefault(false);
    m_done->setDefault(true);
    footer->addWidget(m_copy);
    footer->addWidget(m_runAgain);
    footer->addWidget(m_live);
    footer->addStretch(1);
    footer->addWidget(m_done);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addLayout(header);
    layout->addWidget(m_body, 1);
    layout->addLayout(footer);

    connect(m_copy, &QPushButton::clicked, this, &SelfTestSheet::copyReport);
    connect(m_runAgain, &QPushButton::clicked, this, &SelfTestSheet::runChecks);
    connect(m_live, &QCheckBox::toggled, this, [](bool on) { SelfTestRunner::setLiveClaudeRoundTrip(on); });
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    // With no report yet, this shows the progress page and disables copying and running again.
    showState();
}

bool SelfTestSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list->viewport() && event->type() == QEvent::Resize)
        fitRows();
    // The event is passed on, not consumed, so the list still handles its own resize.
    return QDialog::eventFilter(watched, event);
}

void SelfTestSheet::fitRows()
{
    const int width = m_list->viewport()->width();
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        QWidget* row = m_list->itemWidget(item);
        if (!row)
            continue;
        // Wrapped labels make a row's height depend on its width; a row without that dependence
        // uses its plain size hint.
        const int height = row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height();
        // Setting a hint makes the list lay out again, which can resize the viewport and lead back
        // here. Skipping unchanged sizes lets that settle.
        if (item->sizeHint() != QSize(width, height))
            item->setSizeHint(QSize(width, height));
    }
}

void SelfTestSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The switch may have changed in another window's sheet.
    m_live->setChecked(SelfTestRunner::liveClaudeRoundTrip());
    // Showing the same sheet again keeps its report instead of starting another run.
    if (!m_started) {
        m_started = true;
        runChecks();
    }
}

void SelfTestSheet::runChecks()
{
    // The method is public, so the disabled button alone does not prevent a second run while one
    // is in progress.
    if (m_worker)
        return;
    // Must come before showState, which would otherwise keep showing the previous results.
    m_report.reset();
    showState();

    const QList<SelfTestCheck> checks = m_source();
    // The worker holds no reference to the sheet: a run whose sheet has closed goes on to its end and its report
    // is dropped on the main thread.
    QPointer<SelfTestSheet> self(this);
    // The queued call targets the application, not the sheet, so it is delivered even when the
    // sheet is gone. The pointer is tested on the main thread, where the sheet is also destroyed,
    // so it cannot vanish between the test and finish.
    QThread* thread = QThread::create([checks, self] {
        SelfTestReport report = SelfTestRunner::run(checks);
        QMetaObject::invokeMethod(
            qApp,
            [self, report = std::move(report)]() mutable {
                if (self)
                    self->finish(std::move(report));
            },
            Qt::QueuedConnection);
    });
    thread->setObjectName(QStringLiteral("SelfTestRun"));
    // The thread object has no parent, so without this it would leak after each run.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_worker = thread;
    thread->start();
}

void SelfTestSheet::finish(SelfTestReport report)
{
    // Cleared first, as the thread may still be winding down: a listener to runFinished can then
    // start a new run at once without being turned away by the guard in runChecks.
    m_worker.clear();
    m_report = std::move(report);
    showState();
    Q_EMIT runFinished();
}

void SelfTestSheet::copyReport()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // With no finished report the text is empty, so the earlier clipboard contents are still gone.
    clipboard->setText(m_report ? m_report->text() : QString());
}

// Three passes, one failure and no skips read "3 passed · 1 failed · 0 skipped"; zero counts are
// kept.
QString SelfTestSheet::countsText(const SelfTestReport::Counts& counts)
{
    return QStringLiteral("%1 passed · %2 failed · %3 skipped")
        .arg(QString::number(counts.passed), QString::number(counts.failed), QString::number(counts.skipped));
}

QString SelfTestSheet::rowTitle(const SelfTestResult& result)
{
    return result.group + QStringLiteral(" — ") + result.name;
}

QString SelfTestSheet::rowSpokenText(const SelfTestResult& result)
{
    QStringList parts { SelfTestResult::rawValue(result.status), rowTitle(result) };
    // An empty detail is left out, so the spoken text does not end in a stray comma.
    if (!result.detail.isEmpty())
        parts << result.detail;
    return parts.join(QStringLiteral(", "));
}

void SelfTestSheet::showState()
{
    const bool finished = m_report.has_value();
    m_copy->setEnabled(finished);
    m_runAgain->setEnabled(finished);
    m_resultIcon->setVisible(finished);
    m_result->setVisible(finished);
    m_counts->setVisible(finished);
    // Cleared in both states, so rows of the previous run neither linger nor pile up.
    m_list->clear();
    if (!finished) {
        m_body->setCurrentIndex(0);
        return;
    }

    const bool passed = m_report->passed();
    const QString name = passed ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("xmark.octagon.fill");
    const QColor color = passed ? kGreen : kRed;
    // The object name follows the verdict and so changes between runs.
    m_resultIcon->setObjectName(name);
    m_resultIcon->setPixmap(symbol(name, color, 18, devicePixelRatioF()));
    m_result->setText(passed ? QStringLiteral("Passed") : QStringLiteral("Failed"));
    setTextColor(m_result, color);
    QFont bold = m_result->font();
    bold.setBold(true);
    m_result->setFont(bold);
    m_counts->setText(countsText(m_report->counts()));

    for (const SelfTestResult& result : std::as_const(m_report->results)) {
        // Constructing the item with the list as its parent also appends it, which keeps the rows
        // in report order.
        auto* item = new QListWidgetItem(m_list);
        item->setData(Qt::UserRole, result.id);
        // The row's widget is drawn over the item but is no part of the list's accessible rows: the item speaks
        // for it.
        item->setData(Qt::AccessibleTextRole, rowSpokenText(result));
        m_list->setItemWidget(item, makeRow(result));
    }
    m_body->setCurrentIndex(1);
    // Fresh items have no fitted height yet; later width changes are handled through eventFilter.
    fitRows();
    // A new run's list starts at its first result, wherever the last one was scrolled to.
    m_list->scrollToTop();
}

QWidget* SelfTestSheet::makeRow(const SelfTestResult& result) const
{
    // Created without a parent; the list takes ownership when showState passes the row to
    // setItemWidget.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setAlignment(Qt::AlignTop);

    QString name;
    QColor color;
    switch (result.status) {
    case SelfTestResult::Status::pass:
        name = QStringLiteral("checkmark.circle.fill");
        color = kGreen;
        break;
    case SelfTestResult::Status::fail:
        name = QStringLiteral("xmark.circle.fill");
        color = kRed;
        break;
    case SelfTestResult::Status::skip:
        // The name lacks the ".fill" ending, so a skipped check is drawn as an outline and looks
        // quieter than a pass or a failure.
        name = QStringLiteral("minus.circle");
        color = secondaryColor(this);
        break;
    }
    QLabel* icon = symbolLabel(name, color, 16, row);
    // The icon is a bare picture, so the status text is given as its accessible name.
    icon->setAccessibleName(SelfTestResult::rawValue(result.status));
    layout->addWidget(icon, 0, Qt::AlignTop);

    auto* text = new QVBoxLayout;
    text->setSpacing(1);
    auto* title = new QLabel(rowTitle(result), row);
    title->setObjectName(QStringLiteral("title"));
    title->setWordWrap(true);
    text->addWidget(title);
    if (!result.detail.isEmpty()) {
        auto* detail = new QLabel(result.detail, row);
        detail->setObjectName(QStringLiteral("detail"));
        QFont caption = detail->font();
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        detail->setFont(caption);
        setTextColor(detail, secondaryColor(this));
        // Details can contain angle brackets or markup; plain text shows them literally, where the
        // label's automatic detection might render them.
        detail->setTextFormat(Qt::PlainText);
        detail->setWordWrap(true);
        detail->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->addWidget(detail);
    }
    // The stretch gives the text the width left beside the icon, which is the width its labels
    // wrap to.
    layout->addLayout(text, 1);
    return row;
}
