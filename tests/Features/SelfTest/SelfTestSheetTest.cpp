/*
 * Drives the self-test dialog as a user would: it is shown, runs its checks on a worker thread,
 * lists the results, and is then copied from, run again or closed. Each test gives the sheet a
 * function that builds the list of checks. Apart from the test that closes mid-run, they wait for
 * report() to hold a value before looking at rows or summary, since the run ends on another
 * thread. Gate stops a run at a known point, so the running state can be looked at without racing
 * the worker. The last two tests follow the list as a screen reader hears it.
 */
#include "Features/SelfTest/SelfTestSheet.h"
#include "Features/SelfTest/SelfTestRunner.h"
#include "Support/AssistiveBridge.h"
#include "Support/Eventually.h"
#include "Support/TabStops.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

SelfTestCheck check(const QString& group, const QString& name, std::function<SelfTestOutcome()> run)
{
    return { group, name, std::move(run) };
}

SelfTestCheck passing(const QString& name, const QString& detail)
{
    // A plain string converts to a successful outcome with that string as its detail. It is
    // captured by value because the check runs later, when the caller's argument may be gone.
    return check(QStringLiteral("Canon"), name, [detail]() -> SelfTestOutcome { return detail; });
}

SelfTestCheck skipping(const QString& name)
{
    return check(QStringLiteral("Claude"), name, []() -> SelfTestOutcome { return fail(SelfTestSkip { "offline" }); });
}

SelfTestCheck failing(const QString& name)
{
    return check(
        QStringLiteral("Database"), name, []() -> SelfTestOutcome { return fail(SelfTestFailure { "broken" }); });
}

// Holds the run at a check until the test lets it go; the check stays off the main thread.
struct Gate
{
    // Starts without permits, so the check blocks until the test releases one. Each run uses up
    // one permit.
    QSemaphore open;
    // Written by the worker and read by the test's thread, hence atomic.
    std::atomic_bool offMainThread { false };

    // The check keeps a bare pointer to this Gate, so the Gate has to live until the run is over.
    // It passes with an empty detail, which the row tests make use of.
    SelfTestCheck check()
    {
        // The leading :: reaches the free function; the plain name would find this member, which
        // takes no arguments.
        return ::check(QStringLiteral("Database"), QStringLiteral("Gate"), [this]() -> SelfTestOutcome {
            offMainThread = QThread::currentThread() != qApp->thread();
            open.acquire();
            return QString();
        });
    }
};

// Holds only for the complete running state: results hidden, Copy and Run Again disabled, Done and
// the checkbox still usable. The sheet must be shown first, because isVisible() is false for a
// child of a hidden window.
bool runningShown(SelfTestSheet& sheet)
{
    return sheet.findChild<QLabel*>(QStringLiteral("runningLabel"))->isVisible() && !sheet.resultList()->isVisible()
        && !sheet.copyButton()->isEnabled() && !sheet.runAgainButton()->isEnabled() && sheet.doneButton()->isEnabled()
        && sheet.liveCheckBox()->isEnabled() && !sheet.resultLabel()->isVisible();
}

// Reads what the row widgets show, not the item's own text, so every item needs a widget with a
// label named title.
QStringList rowTitles(SelfTestSheet& sheet)
{
    QStringList titles;
    for (int i = 0; i < sheet.resultList()->count(); ++i) {
        QWidget* row = sheet.resultList()->itemWidget(sheet.resultList()->item(i));
        titles << row->findChild<QLabel*>(QStringLiteral("title"))->text();
    }
    return titles;
}

QWidget* row(SelfTestSheet& sheet, int i)
{
    return sheet.resultList()->itemWidget(sheet.resultList()->item(i));
}

} // namespace

TEST(SelfTestSheet, RunsOnAWorkerThenShowsResultsInOrderWithTheirSummary)
{
    // Declared before the sheet so that it is destroyed after it.
    Gate gate;
    SelfTestSheet sheet(
        [&] {
            // A pass with no detail, a pass with a detail and a skip, which makes the counts below
            // 2, 0 and 1.
            return QList<SelfTestCheck> { gate.check(), passing(QStringLiteral("Aliases"), "66 books"),
                skipping(QStringLiteral("Live round-trip")) };
        },
        nullptr);
    sheet.show();
    EXPECT_TRUE(runningShown(sheet)) << "the run starts on appearance";
    // The main thread stays free: events are processed while a check holds the worker.
    QLabel probe;
    bool delivered = false;
    // Queued, so the call is posted to the thread the probe lives in, the main one. A direct call
    // would set the flag on the spot and prove nothing.
    QMetaObject::invokeMethod(
        &probe, [&] { delivered = true; }, Qt::QueuedConnection);
    ASSERT_EVENTUALLY(delivered, 30000);
    // No permit has been released yet, so the run cannot have ended while the event was delivered.
    EXPECT_TRUE(runningShown(sheet));

    gate.open.release();
    ASSERT_EVENTUALLY(sheet.report().has_value(), 30000);
    EXPECT_TRUE(gate.offMainThread);
    EXPECT_TRUE(sheet.resultList()->isVisible());
    EXPECT_TRUE(sheet.copyButton()->isEnabled());
    EXPECT_TRUE(sheet.runAgainButton()->isEnabled());
    EXPECT_EQ(sheet.resultLabel()->text(), QStringLiteral("Passed")) << "skips do not fail the run";
    EXPECT_EQ(sheet.resultIcon()->objectName(), QStringLiteral("checkmark.seal.fill"));
    EXPECT_EQ(sheet.countsLabel()->text(), QStringLiteral("2 passed · 0 failed · 1 skipped"));

    EXPECT_EQ(rowTitles(sheet), QStringList({ "Database — Gate", "Canon — Aliases", "Claude — Live round-trip" }));
    for (int i = 0; i < 3; ++i) {
        // The item carries the id of its result, which ties a row to its result even if two titles
        // were the same.
        EXPECT_EQ(sheet.resultList()->item(i)->data(Qt::UserRole).toUuid(), sheet.report()->results[i].id);
    }
    // An empty detail shows the title alone; a detail is selectable below it.
    EXPECT_EQ(row(sheet, 0)->findChild<QLabel*>(QStringLiteral("detail")), nullptr);
    auto* detail = row(sheet, 1)->findChild<QLabel*>(QStringLiteral("detail"));
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->text(), QStringLiteral("66 books"));
    EXPECT_TRUE(detail->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_LT(detail->font().pointSizeF(), row(sheet, 1)->findChild<QLabel*>("title")->font().pointSizeF());
    // The icon label is found by its object name, which is the symbol's name, and its accessible
    // name is the raw status word. The status is thus there in words and not just as a picture.
    const char* expected[][2]
        = { { "checkmark.circle.fill", "PASS" }, { "checkmark.circle.fill", "PASS" }, { "minus.circle", "SKIP" } };
    for (int i = 0; i < 3; ++i) {
        auto* icon = row(sheet, i)->findChild<QLabel*>(QLatin1String(expected[i][0]));
        ASSERT_NE(icon, nullptr) << i;
        EXPECT_EQ(icon->accessibleName(), QLatin1String(expected[i][1]));
    }
}

TEST(SelfTestSheet, OneFailureFailsTheRun)
{
    SelfTestSheet sheet(
        [] {
            // The failure stands between a pass and a skip, so a verdict taken from the first or
            // the last result alone would be caught.
            return QList<SelfTestCheck> { passing(QStringLiteral("Aliases"), "ok"), failing(QStringLiteral("Health")),
                skipping(QStringLiteral("Key")) };
        },
        nullptr);
    sheet.show();
    ASSERT_EVENTUALLY(sheet.report().has_value(), 30000);
    EXPECT_EQ(sheet.resultLabel()->text(), QStringLiteral("Failed"));
    EXPECT_EQ(sheet.resultIcon()->objectName(), QStringLiteral("xmark.octagon.fill"));
    // Only the red channel is pinned; the rest of the shade is left open.
    EXPECT_EQ(sheet.resultLabel()->palette().color(QPalette::WindowText).red(), 0xff);
    EXPECT_EQ(sheet.countsLabel()->text(), QStringLiteral("1 passed · 1 failed · 1 skipped"));
    auto* icon = row(sheet, 1)->findChild<QLabel*>(QStringLiteral("xmark.circle.fill"));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->accessibleName(), QStringLiteral("FAIL"));
    EXPECT_EQ(row(sheet, 1)->findChild<QLabel*>(QStringLiteral("detail"))->text(), QStringLiteral("broken"));
}

TEST(SelfTestSheet, CopyReportReplacesTheClipboardWithTheReportText)
{
    SelfTestSheet sheet(
        [] { return QList<SelfTestCheck> { passing(QStringLiteral("Aliases"), "66 books") }; }, nullptr);
    sheet.show();
    ASSERT_EVENTUALLY(sheet.report().has_value(), 30000);

    // The clipboard takes ownership, so this is not deleted here. It holds both text and HTML,
    // because HTML left over after the copy would show that the report was added to the old
    // content instead of replacing it.
    auto* held = new QMimeData;
    held->setText(QStringLiteral("old"));
    held->setHtml(QStringLiteral("<b>old</b>"));
    QGuiApplication::clipboard()->setMimeData(held);
    sheet.copyButton()->click();
    const QMimeData* now = QGuiApplication::clipboard()->mimeData();
    EXPECT_EQ(now->text(), sheet.report()->text());
    EXPECT_TRUE(now->text().contains(QStringLiteral("66 books")));
    EXPECT_FALSE(now->hasHtml()) << "the report text alone";
}

TEST(SelfTestSheet, RunAgainCheckboxAndReturn)
{
    // The switch belongs to the whole process, so its value is kept here and put back through the
    // checkbox further down. Otherwise later tests would run with it flipped.
    const bool liveBefore = SelfTestRunner::liveClaudeRoundTrip();
    int runs = 0;
    auto gate = std::make_shared<Gate>();
    std::atomic_bool liveSeen { false };
    SelfTestSheet sheet(
        [&] {
            // Called once for each run. The check copies the number as it is now, so the detail
            // "run 2" shows that the second run built its checks anew and did not reuse the first
            // list.
            ++runs;
            return QList<SelfTestCheck> { gate->check(),
                check(QStringLiteral("Claude"), QStringLiteral("Live"), [&, run = runs]() -> SelfTestOutcome {
                    liveSeen = SelfTestRunner::liveClaudeRoundTrip();
                    return QStringLiteral("run %1").arg(run);
                }) };
        },
        nullptr);
    sheet.show();
    // One permit for one run. The second run stops at the gate again, which keeps the running
    // state in place while it is checked below.
    gate->open.release();
    ASSERT_EVENTUALLY(sheet.report().has_value(), 30000);

    // The checkbox sets the process-wide switch at once; the next run's checks read it.
    sheet.liveCheckBox()->setChecked(!liveBefore);
    EXPECT_EQ(SelfTestRunner::liveClaudeRoundTrip(), !liveBefore);
    sheet.runAgainButton()->click();
    EXPECT_TRUE(runningShown(sheet)) << "the list clears at once";
    EXPECT_EQ(sheet.resultList()->count(), 0);
    gate->open.release();
    // Relies on the click having dropped the first report; with the old one still there, the wait
    // would be over before the second run was.
    ASSERT_EVENTUALLY(sheet.report().has_value(), 30000);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(liveSeen.load(), !liveBefore);
    EXPECT_EQ(row(sheet, 1)->findChild<QLabel*>(QStringLiteral("detail"))->text(), QStringLiteral("run 2"));
    sheet.liveCheckBox()->setChecked(liveBefore);
    EXPECT_EQ(SelfTestRunner::liveClaudeRoundTrip(), liveBefore);

    // Return answers "Done", even with another button focused.
    sheet.copyButton()->setFocus();
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_FALSE(sheet.isVisible());
    // Accepted tells Done from a dialog that was merely dismissed, which would give Rejected.
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

TEST(SelfTestSheet, ClosingMidRunLeavesTheWorkerToEndAlone)
{
    // The checks outlive the sheet here. The flag is shared with the check that sets it, while the
    // gate's check only points at the Gate, which this test's own pointer keeps alive until the
    // worker has ended.
    auto gate = std::make_shared<Gate>();
    auto after = std::make_shared<std::atomic_bool>(false);
    QPointer<SelfTestSheet> sheet = new SelfTestSheet(
        [gate, after] {
            return QList<SelfTestCheck> { gate->check(),
                check(QStringLiteral("Canon"), QStringLiteral("After"), [after]() -> SelfTestOutcome {
                    *after = true;
                    return QString();
                }) };
        },
        nullptr);
    // The sheet deletes itself on closing, hence the plain new without a delete. The QPointer
    // turns null at that moment, which is what the test waits for.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->show();
    // Fetched before the close, since afterwards there is no sheet left to ask.
    QPointer<QThread> worker = sheet->worker();
    ASSERT_NE(worker, nullptr);
    sheet->doneButton()->click();
    // The gate is still shut, so the sheet has to go while its run is blocked; a sheet that joined
    // its worker on closing would hang here.
    ASSERT_EVENTUALLY(sheet.isNull(), 30000);

    // The run goes on to its end; its report reaches no sheet and the thread deletes itself.
    gate->open.release();
    ASSERT_EVENTUALLY(worker.isNull(), 30000);
    // The second check starts only after the gate opens, so the flag shows that the run was not
    // cut short by the close.
    EXPECT_TRUE(*after);
}

// A long detail wraps within the list's width rather than making the list scroll sideways, and a new run's list is
// shown from its first row.
TEST(SelfTestSheet, LongDetailsWrapAndRunAgainShowsTheTop)
{
    QString longDetail;
    // The forty pieces add up to 1870 characters, far more than fits on a few lines of a sheet 600
    // pixels wide.
    for (int i = 0; i < 40; ++i)
        longDetail += QStringLiteral("JS errors: renderChapter failed in chapter %1; ").arg(i);
    SelfTestSheet sheet(
        [&] {
            // Thirty short rows put the long one at index 30 and make the list taller than the
            // sheet, which gives the scroll bar a range for the second half of the test.
            QList<SelfTestCheck> checks;
            for (int i = 0; i < 30; ++i)
                checks << passing(QStringLiteral("Check %1").arg(i), QStringLiteral("fine"));
            checks << check(QStringLiteral("Reader"), QStringLiteral("Long"),
                [&]() -> SelfTestOutcome { return fail(SelfTestFailure { longDetail }); });
            return checks;
        },
        nullptr);
    sheet.resize(600, 480);
    sheet.show();
    ASSERT_EVENTUALLY(sheet.report().has_value(), 30000);
    QListWidget* list = sheet.resultList();
    // Lets posted layout events run before sizes are read.
    QApplication::processEvents();

    QWidget* longRow = row(sheet, 30);
    auto* detail = longRow->findChild<QLabel*>(QStringLiteral("detail"));
    ASSERT_NE(detail, nullptr);
    // A maximum of 0 means there is nothing to scroll to sideways.
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
    EXPECT_LE(longRow->width(), list->viewport()->width());
    EXPECT_LE(detail->geometry().right(), longRow->width());
    // All of it is shown: the row is as tall as the wrapped text needs.
    EXPECT_GE(longRow->height(), detail->heightForWidth(detail->width()));
    // Rules out a label that stayed on one line and was cut off: it must be taller than three
    // lines of its own font.
    EXPECT_GT(detail->height(), 3 * detail->fontMetrics().lineSpacing());

    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    // The list must really be scrolled down first, or the final comparison with 0 would hold
    // without the sheet doing anything.
    ASSERT_GT(list->verticalScrollBar()->value(), 0);
    sheet.runAgainButton()->click();
    ASSERT_EVENTUALLY(sheet.report().has_value(), 30000);
    QApplication::processEvents();
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);
}

// The rows are drawn by widgets a screen reader never meets: each row of the list's accessible element speaks the
// status, the title and the detail, and Tab reaches the list so the arrow keys can walk the rows.
TEST(SelfTestSheet, EachRowIsHeardAndTabReachesTheList)
{
    SelfTestSheet sheet(
        [] {
            return QList<SelfTestCheck> { passing(QStringLiteral("Aliases"), "66 books"),
                failing(QStringLiteral("Health")), skipping(QStringLiteral("Key")) };
        },
        nullptr);
    sheet.show();
    // The walk with Tab starts from the focus widget, and a widget has the keyboard focus only in
    // an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    ASSERT_EVENTUALLY(sheet.report().has_value(), 30000);

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(sheet.resultList());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Results"));
    const QStringList heard { "PASS, Canon — Aliases, 66 books", "FAIL, Database — Health, broken",
        "SKIP, Claude — Key, offline" };
    ASSERT_EQ(list->childCount(), heard.size());
    for (int i = 0; i < heard.size(); ++i) {
        QAccessibleInterface* rowElement = list->child(i);
        ASSERT_NE(rowElement, nullptr) << i;
        EXPECT_EQ(rowElement->role(), QAccessible::ListItem) << i;
        EXPECT_EQ(rowElement->text(QAccessible::Name), heard[i]) << i;
    }

    QWidget* focused = QApplication::focusWidget();
    // Stops after eight presses, so a tab order that misses the list ends in the assertion below
    // and not in an endless loop.
    for (int presses = 0; focused && focused != sheet.resultList() && presses < 8; ++presses) {
        QTest::keyClick(focused, Qt::Key_Tab);
        focused = QApplication::focusWidget();
    }
    ASSERT_EQ(focused, sheet.resultList()) << "Tab never reached the results";
    // One Down must land on the second row, which also shows that the first row was current when
    // Tab arrived.
    QTest::keyClick(focused, Qt::Key_Down);
    QAccessibleInterface* current = list->focusChild();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->text(QAccessible::Name), heard[1]);
}

// What a screen reader is told when Tab enters the list: Qt gives the current row its focus before the list its
// own, so the reader ended on "List with 3 items", never heard the first row, and the first Down spoke the second.
// The list's row has the last word on the way in, and each real Down gives the new row the focus.
TEST(SelfTestSheet, TheCurrentRowIsHeardOnTheWayInAndOnEachDown)
{
    REQUIRE_ASSISTIVE_BRIDGE();
    SelfTestSheet sheet(
        [] {
            return QList<SelfTestCheck> { passing(QStringLiteral("Aliases"), "66 books"),
                failing(QStringLiteral("Health")), skipping(QStringLiteral("Key")) };
        },
        nullptr);
    sheet.show();
    // No window manager on the test display hands out the focus.
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    ASSERT_EVENTUALLY(sheet.report().has_value(), 30000);
    const QStringList heard { "PASS, Canon — Aliases, 66 books", "FAIL, Database — Health, broken",
        "SKIP, Claude — Key, offline" };

    // Set up ahead of the first Tab, so that the focus changes of the walk fall within the record.
    AssistiveBridge::FocusRecord focus;
    QWidget* at = QApplication::focusWidget();
    for (int presses = 0; at && at != sheet.resultList() && presses < 8; ++presses)
        at = TabStops::press();
    ASSERT_EQ(at, sheet.resultList()) << "Tab never reached the results";
    // The announcement may arrive after the key press has returned, so the last entry is waited
    // for instead of read once. The full record is printed on failure, as the order of entries is
    // what usually matters.
    EXPECT_EQ_EVENTUALLY(focus.last(), heard[0], 10000) << focus.all().toStdString();

    // Here row is an index and hides the helper function of the same name.
    for (int row : { 1, 2 }) {
        QTest::keyClick(at, Qt::Key_Down);
        EXPECT_EQ_EVENTUALLY(focus.last(), heard[row], 10000) << focus.all().toStdString();
    }
    // From the third row back to the second: moving up must give the focus to the new row just as
    // moving down does.
    QTest::keyClick(at, Qt::Key_Up);
    EXPECT_EQ_EVENTUALLY(focus.last(), heard[1], 10000) << focus.all().toStdString();
}
