/*
 * Exercises the update banner over a real controller, with a harness that offers releases and
 * records launches and reports. Tests move the controller through its phases by checking and
 * downloading, and read the bar, the message and the button texts that follow. Clicks go the other
 * way, from the banner into the controller, whose settings, phase and signals are then checked. A
 * last test loads the release notes into a web page and reads its HTML back.
 */
#include "UpdateControllerHarness.h"

#include "Core/Support/AppActivity.h"
#include "Features/Library/ImportCenter.h"
#include "Features/Updates/ReleaseNotesView.h"
#include "Features/Updates/UpdateBanner.h"
#include "Features/WebRenderer/BridgedWebPage.h"
#include "Features/WebRenderer/ViewerController.h"
#include "Support/Eventually.h"

#include <QAccessible>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <semaphore>

namespace {

using Bar = UpdateBanner::Bar;
using Kind = UpdateController::Phase::Kind;
using Location = UpdateInstaller::Location;
constexpr int kWait = 30000;

// findChildren goes by parentage and not by visibility, so hidden buttons count too. The exact
// lists in the tests therefore hold only if the buttons of the previous bar are gone from the
// banner.
QStringList buttons(const UpdateBanner& banner)
{
    QStringList texts;
    for (QPushButton* button : banner.findChildren<QPushButton*>())
        texts << button->text();
    return texts;
}

// Looks the button up by its full text. Tests call it right before each click, because a change of
// bar brings a different set of buttons.
QPushButton* button(const UpdateBanner& banner, const QString& text)
{
    for (QPushButton* b : banner.findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

// A controller offering release 1.5 as available (automatic downloads off) at the location.
void makeAvailable(
    UpdateControllerHarness& h, UpdateController& controller, const QString& notes = QStringLiteral("- x"))
{
    UpdateSettings settings;
    settings.autoDownload = false;
    controller.setSettings(settings);
    h.offer(QStringLiteral("1.5"), 30, UpdateControllerHarness::kBundleId, notes);
    controller.check(false);
    // A failed wait leaves only this helper; the calling test runs on and fails at its own checks.
    ASSERT_EQ_EVENTUALLY(controller.phase().kind, Kind::available, kWait);
}

TEST(UpdateBanner, ChoosesAFailureFirstThenNothingWhenDismissedThenThePhase)
{
    const auto ready = UpdateController::Phase::ready(StagedUpdate {});
    const auto available = UpdateController::Phase::available(LinuxRelease {});
    struct Case
    {
        std::optional<QString> failure;
        bool dismissed;
        UpdateController::Phase phase;
        Bar bar;
    };
    // A failure wins even over a dismissed banner, and it counts by being set, whatever its text.
    // Dismissal then hides both the ready and the available bar. Of the phases, only those two
    // have a bar, so checking, downloading and installing stay silent.
    const Case cases[] = {
        { QStringLiteral("x"), true, ready, Bar::failure },
        { QString(), false, UpdateController::Phase::idle(), Bar::failure },
        { std::nullopt, true, ready, Bar::none },
        { std::nullopt, true, available, Bar::none },
        { std::nullopt, false, ready, Bar::ready },
        { std::nullopt, false, available, Bar::available },
        { std::nullopt, false, UpdateController::Phase::idle(), Bar::none },
        { std::nullopt, false, UpdateController::Phase::of(Kind::checking), Bar::none },
        { std::nullopt, false, UpdateController::Phase::downloading(LinuxRelease {}), Bar::none },
        { std::nullopt, false, UpdateController::Phase::of(Kind::installing), Bar::none },
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateBanner::choose(c.failure, c.dismissed, c.phase), c.bar) << int(c.phase.kind);
}

// A copy that can't replace itself (a system folder, a read-only disk) still checks on its own and offers what it
// finds in the available bar, downloading it only when asked.
TEST(UpdateBanner, AnAutomaticCheckOnAReadOnlyInstallShowsTheAvailableBarWithTheDownload)
{
    UpdateControllerHarness h;
    auto config = h.config();
    config.location = Location::translocatedOrReadOnly;
    // The first automatic check comes almost at once after start(), so the test needs no check of
    // its own.
    config.firstCheckDelayMs = 1;
    auto controller = h.make(config);
    UpdateBanner banner(*controller, nullptr);
    h.offer(QStringLiteral("1.5"), 30, UpdateControllerHarness::kBundleId, QStringLiteral("- x"));
    controller->start();
    ASSERT_EQ_EVENTUALLY(banner.bar(), Bar::available, kWait);
    EXPECT_FALSE(banner.isHidden());
    EXPECT_EQ(buttons(banner),
        (QStringList { QStringLiteral("Release Notes…"), QStringLiteral("Download"), QStringLiteral("Skip This Version"),
            QStringLiteral("Later") }));
    // The release was found but its archive never requested: the download waits for the button.
    EXPECT_EQ(h.archiveRequests(), 0);
    EXPECT_TRUE(h.reports.isEmpty());
    button(banner, QStringLiteral("Download"))->click();
    ASSERT_EQ_EVENTUALLY(banner.bar(), Bar::ready, kWait);
    // Once downloaded, this copy can't swap itself, so the bar offers the file under Download 1.5
    // in place of a restart.
    EXPECT_EQ(buttons(banner),
        (QStringList { QStringLiteral("Release Notes…"), QStringLiteral("Download 1.5"),
            QStringLiteral("Skip This Version") }));
}

TEST(UpdateBanner, OffersTheControlsThatFitTheLocation)
{
    struct Case
    {
        Location location;
        QStringList available;
        QStringList ready; // empty: no download at this location
    };
    // The available bar is the same at each location. The ready bar differs: a writable location
    // gets Restart Now and Later, while the other two get Download 1.5 and neither of those.
    const Case cases[] = {
        { Location::writable,
            { QStringLiteral("Release Notes…"), QStringLiteral("Download"), QStringLiteral("Skip This Version"),
                QStringLiteral("Later") },
            { QStringLiteral("Release Notes…"), QStringLiteral("Restart Now"), QStringLiteral("Later"),
                QStringLiteral("Skip This Version") } },
        { Location::notWritable,
            { QStringLiteral("Release Notes…"), QStringLiteral("Download"), QStringLiteral("Skip This Version"),
                QStringLiteral("Later") },
            { QStringLiteral("Release Notes…"), QStringLiteral("Download 1.5"), QStringLiteral("Skip This Version") } },
        { Location::translocatedOrReadOnly,
            { QStringLiteral("Release Notes…"), QStringLiteral("Download"), QStringLiteral("Skip This Version"),
                QStringLiteral("Later") },
            { QStringLiteral("Release Notes…"), QStringLiteral("Download 1.5"), QStringLiteral("Skip This Version") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(UpdateInstaller::name(c.location).toStdString());
        // A new harness and controller for each case, so no phase or dismissal carries over.
        UpdateControllerHarness h;
        auto config = h.config();
        config.location = c.location;
        auto controller = h.make(config);
        UpdateBanner banner(*controller, nullptr);
        // Before any check the banner must take no room: no bar, and the widget itself hidden.
        EXPECT_EQ(banner.bar(), Bar::none);
        EXPECT_TRUE(banner.isHidden());
        makeAvailable(h, *controller);
        EXPECT_EQ(banner.bar(), Bar::available);
        EXPECT_EQ(banner.message(), QStringLiteral("Verdanth 1.5 is available"));
        EXPECT_EQ(buttons(banner), c.available);
        controller->downloadAvailable();
        ASSERT_EQ_EVENTUALLY(controller->phase().kind, Kind::ready, kWait);
        EXPECT_EQ(banner.bar(), Bar::ready);
        EXPECT_EQ(banner.message(), QStringLiteral("Verdanth 1.5 is ready"));
        EXPECT_EQ(buttons(banner), c.ready);
    }
    // Empty notes: no "Release Notes…".
    UpdateControllerHarness h;
    auto controller = h.make();
    UpdateBanner banner(*controller, nullptr);
    makeAvailable(h, *controller, QString());
    EXPECT_FALSE(buttons(banner).contains(QStringLiteral("Release Notes…")));
}

TEST(UpdateBanner, ControlsRunTheirOperations)
{
    UpdateControllerHarness h;
    auto controller = h.make();
    UpdateBanner banner(*controller, nullptr);
    makeAvailable(h, *controller);
    EXPECT_NE(QAccessible::queryAccessibleInterface(&banner)->text(QAccessible::Name), banner.objectName())
        << "an identifier is not a name";
    button(banner, QStringLiteral("Later"))->click();
    EXPECT_TRUE(controller->bannerDismissed());
    EXPECT_FALSE(controller->installOnQuit()) << "the available bar's Later only hides it";
    EXPECT_EQ(banner.bar(), Bar::none);

    controller->check(true); // offers it again, downloaded now
    ASSERT_EQ_EVENTUALLY(controller->phase().kind, Kind::ready, kWait);
    EXPECT_EQ(banner.bar(), Bar::ready);
    // Here Later means more than hiding: the release is already staged, so it is set to install
    // when the application quits.
    button(banner, QStringLiteral("Later"))->click();
    EXPECT_TRUE(controller->installOnQuit());
    EXPECT_EQ(banner.bar(), Bar::none);
    controller->check(true);
    // Checked without waiting: the update is already staged, so asking again brings the bar back
    // at once.
    ASSERT_EQ(banner.bar(), Bar::ready);
    button(banner, QStringLiteral("Skip This Version"))->click();
    EXPECT_EQ(controller->phase().kind, Kind::idle);
    // A skipped release is remembered by version and build together, here 1.5 and 30.
    EXPECT_EQ(controller->settings().skipped, QStringLiteral("1.5-30"));
    EXPECT_EQ(banner.bar(), Bar::none);

    // A check the user asks for offers the release again, although it has just been skipped.
    controller->check(true);
    ASSERT_EQ_EVENTUALLY(controller->phase().kind, Kind::ready, kWait);
    // The spy must exist before the click, since it records only signals sent after it was made.
    QSignalSpy terminate(controller.get(), &UpdateController::terminateRequested);
    button(banner, QStringLiteral("Restart Now"))->click();
    EXPECT_EQ(h.launches.size(), 1);
    // value(0) gives a default entry if nothing was launched, so the test fails here without
    // reading past the list.
    EXPECT_TRUE(h.launches.value(0).relaunch);
    EXPECT_EQ(terminate.size(), 1);
    EXPECT_EQ(banner.bar(), Bar::none);
}

TEST(UpdateBanner, FailureBarShowsTheErrorAndDismissRevealsTheReadyBar)
{
    UpdateControllerHarness h;
    auto controller = h.make();
    UpdateBanner banner(*controller, nullptr);
    h.makeReady(*controller);
    // The failure lies over the ready phase without changing it, which is why Dismiss can bring
    // the ready bar back.
    controller->setInstallFailure(QStringLiteral("The staged release is missing."));
    EXPECT_EQ(banner.bar(), Bar::failure);
    EXPECT_EQ(banner.message(), QStringLiteral("The update couldn't be installed. The staged release is missing."));
    EXPECT_EQ(buttons(banner), (QStringList { QStringLiteral("Show Log"), QStringLiteral("Dismiss") }));
    QString revealed;
    // While the scope lives, the path to reveal is written into the string, and the click can be
    // checked by it.
    FileManagerRevealScope scope(revealed);
    button(banner, QStringLiteral("Show Log"))->click();
    EXPECT_EQ(revealed, h.paths.logsDir());
    button(banner, QStringLiteral("Dismiss"))->click();
    EXPECT_FALSE(controller->installFailure());
    EXPECT_EQ(banner.bar(), Bar::ready);

    // A backup that fails keeps the ready bar and reports through the controller.
    h.launchFailure = QStringLiteral("No shell.");
    button(banner, QStringLiteral("Restart Now"))->click();
    // A launch that fails at once leaves the update ready for another try. The text goes out as a
    // report, and no failure bar takes the place of the ready one.
    EXPECT_EQ(banner.bar(), Bar::ready);
    EXPECT_EQ(h.reports, QStringList { QStringLiteral("The update couldn't be installed. No shell.") });
}

TEST(UpdateBanner, RestartAsksFirstWhileAnAnswerOrAnImportRuns)
{
    UpdateControllerHarness h;
    // Starts at zero, so the import blocks in its first acquire and counts as running until the
    // test releases it.
    std::counting_semaphore<4> finish { 0 };
    ImportCenter center(h.database, h.paths,
        [&](const QString&, const ImportCenter::Progress&, const std::atomic_bool&) -> Result<QString> {
            finish.acquire();
            // The import ends as a failure, so no real book is needed; the test cares only that
            // the job runs.
            return fail(QStringLiteral("stopped"));
        });
    auto config = h.config();
    config.importCenter = &center;
    auto controller = h.make(config);
    UpdateBanner banner(*controller, nullptr);
    h.makeReady(*controller);
    QStringList asked;
    bool answer = false;
    // The handler is static and refers to local variables of this test, so it has to be taken out
    // again before they go out of scope.
    UpdateBanner::setConfirmationHandlerForTesting([&](const QString& message) {
        asked << message;
        return answer;
    });

    center.importFiles({ QStringLiteral("/books/kjv.epub") });
    ASSERT_TRUE(center.hasRunningJobs());
    AppActivity::addAskAnswerRunning(1);
    // With both running, the question is about the answer. After the count drops back, the second
    // click asks about the import.
    button(banner, QStringLiteral("Restart Now"))->click();
    AppActivity::addAskAnswerRunning(-1);
    button(banner, QStringLiteral("Restart Now"))->click();
    EXPECT_EQ(asked,
        (QStringList { QStringLiteral("An Ask AI answer is still coming in. Restarting stops it."),
            QStringLiteral("An import is still running. Restarting stops it.") }));
    EXPECT_TRUE(h.launches.isEmpty()) << "Cancel leaves everything as it was";
    EXPECT_EQ(controller->phase().kind, Kind::ready);

    // The import still runs, so the banner asks once more, and this time the yes lets the restart
    // go ahead.
    answer = true;
    QSignalSpy terminate(controller.get(), &UpdateController::terminateRequested);
    button(banner, QStringLiteral("Restart Now"))->click();
    EXPECT_EQ(h.launches.size(), 1);
    EXPECT_EQ(terminate.size(), 1);
    UpdateBanner::setConfirmationHandlerForTesting({});
    finish.release();
    // The job uses the semaphore, so the test waits for it to finish before the local variables
    // are destroyed.
    ASSERT_EVENTUALLY(!center.hasRunningJobs(), kWait);
}

TEST(ReleaseNotesView, RendersTheNotesOrThePlaceholder)
{
    struct Case
    {
        QString notes;
        QString expected;
    };
    // Looking for the strong element proves that the notes went through Markdown and weren't shown
    // as plain text.
    const Case cases[] = {
        { QStringLiteral("# Faster\n\n- search is **quick**"), QStringLiteral("<strong>quick</strong>") },
        { QString(), QStringLiteral("No release notes.") },
    };
    for (const Case& c : cases) {
        LinuxRelease release;
        release.version = QStringLiteral("1.5");
        release.notes = c.notes;
        ReleaseNotesView view(release, nullptr, ColorScheme::dark);
        EXPECT_EQ(view.size(), ReleaseNotesView::kSize);
        EXPECT_EQ(view.title(), QStringLiteral("Verdanth 1.5"));
        EXPECT_EQ(view.theme(), ReaderTheme::dark);
        view.show();
        // The page loads asynchronously, and a script run before it is ready could read an empty
        // body.
        ASSERT_EVENTUALLY(view.viewer()->isReady(), 60000);
        std::optional<QString> body;
        bool done = false;
        // The result comes back later through the callback, so a flag marks its arrival and the
        // body is read only after that.
        view.viewer()->page()->runJavaScript(QStringLiteral("document.body.innerHTML"), [&](const QVariant& v) {
            body = v.toString();
            done = true;
        });
        ASSERT_EVENTUALLY(done, kWait);
        EXPECT_TRUE(body->contains(c.expected)) << body->toStdString();
    }
    // Without a release there is no version to name, so the title stays empty. The view is never
    // shown here.
    ReleaseNotesView none(std::nullopt, nullptr, ColorScheme::light);
    EXPECT_EQ(none.title(), QString());
}

} // namespace
