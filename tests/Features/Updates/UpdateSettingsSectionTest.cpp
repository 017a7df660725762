/*
 * Tests the settings section against a real controller from the harness: what its labels show,
 * when its button and switches are enabled, and which clicks reach the stored settings. Changes
 * run both ways, from a widget through the controller to the updates.settings row, and from the
 * controller's phase and settings back to the widgets. The tests therefore compare three places:
 * the widget, controller->settings() and the database row. The section holds a reference to its
 * controller, so each test creates the harness first, then the controller, then the section.
 */
#include "UpdateControllerHarness.h"

#include "Features/Updates/UpdateSettingsSection.h"
#include "Support/Eventually.h"
#include "Support/ScopedGermanLocale.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Location = UpdateInstaller::Location;

// A miss is recorded as a failure and still returns null, so this suits widgets that must exist.
// Where locationNote may be absent, the first test calls findChild itself.
template <typename T> T* child(const QWidget& parent, const char* name)
{
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_TRUE(found) << name;
    return found;
}

// Reads the database and not the controller, which tells a stored change from one held in memory.
// The value comes back as JSON text, so a stored string keeps its quotes: marker reads as
// "marker". A failed read and a missing row both give a null string.
QString storedRow(const UpdateControllerHarness& h)
{
    const auto row = h.database->settingJson(QStringLiteral("updates.settings"));
    return row && row->has_value() ? QString::fromUtf8(JsonText::encode(**row)) : QString();
}

TEST(UpdateSettingsSection, ShowsTheVersionTheLastCheckAndTheLocationNote)
{
    struct Case
    {
        Location location;
        std::optional<QString> note;
    };
    const Case cases[] = {
        { Location::writable, std::nullopt },
        { Location::notWritable,
            QStringLiteral(
                "Verdanth can't replace itself in its current folder, so updates are offered as a download.") },
        { Location::translocatedOrReadOnly,
            QStringLiteral("This copy of Verdanth can't replace itself, so updates are offered as a download, to "
                           "install by hand or through the system's package manager.") },
    };
    for (const Case& c : cases) {
        UpdateControllerHarness h;
        auto config = h.config();
        config.location = c.location;
        auto controller = h.make(config);
        UpdateSettingsSection section(*controller);
        EXPECT_EQ(child<QLabel>(section, "currentVersion")->text(), QStringLiteral("1.4 (27)"));
        EXPECT_EQ(child<QLabel>(section, "lastCheck")->text(), QStringLiteral("Never"));
        EXPECT_TRUE(child<QLabel>(section, "lastResult")->isHidden());
        QLabel* note = section.findChild<QLabel*>(QStringLiteral("locationNote"));
        // A missing label maps to no value, so the writable case passes only if the label doesn't
        // exist; an empty label would fail.
        EXPECT_EQ(note ? std::optional(note->text()) : std::nullopt, c.note);
    }

    // From here on the default locale is German. The US locale passed explicitly below shows that
    // formatLastCheck() follows its argument and not the default.
    ScopedGermanLocale german;
    ASSERT_TRUE(german.active());
    const QDateTime when(QDate(2026, 3, 4), QTime(17, 6), Qt::LocalTime);
    EXPECT_EQ(UpdateSettingsSection::formatLastCheck(when, QLocale()), QStringLiteral("4. März 2026 17:06"));
    // Only the start is compared, because the space before PM differs between versions of the
    // locale data. 17:06 turns into 5:06 here.
    EXPECT_TRUE(UpdateSettingsSection::formatLastCheck(when, QLocale(QLocale::English, QLocale::UnitedStates))
                    .startsWith(QStringLiteral("Mar 4, 2026 5:06")));
    UpdateControllerHarness h;
    auto controller = h.make();
    UpdateSettingsSection section(*controller);
    h.serveFeed(UpdateControllerHarness::feedJson(std::nullopt));
    // The clock gets the time in UTC while the label must show 17:06 local time, so the check
    // holds in whatever time zone the test runs.
    h.now = when.toUTC();
    // This isn't a manual check, yet its time and result must still appear in the section.
    controller->check(false);
    ASSERT_EQ_EVENTUALLY(child<QLabel>(section, "lastCheck")->text(), QStringLiteral("4. März 2026 17:06"), 30000);
    EXPECT_EQ(child<QLabel>(section, "lastResult")->text(), QStringLiteral("You're up to date (1.4)."));
    EXPECT_FALSE(child<QLabel>(section, "lastResult")->isHidden());
}

TEST(UpdateSettingsSection, CheckNowIsDisabledWhileBusyAndShowsWhatRuns)
{
    UpdateControllerHarness h;
    auto controller = h.make();
    UpdateSettingsSection section(*controller);
    // isVisible() is false for a child of a hidden window whatever its own state, so the section
    // has to be shown for the status checks to mean anything.
    section.show();
    QPushButton* checkNow = child<QPushButton>(section, "checkForUpdatesNow");
    QLabel* status = child<QLabel>(section, "status");
    EXPECT_TRUE(checkNow->isEnabled());
    EXPECT_FALSE(status->isVisible());
    h.offer(QStringLiteral("1.5"), 30);
    checkNow->click();
    // Checked straight after the click, with no event loop in between: the button must be disabled
    // before a second click could arrive.
    EXPECT_FALSE(checkNow->isEnabled());
    EXPECT_EQ(status->text(), QStringLiteral("Checking…"));
    EXPECT_TRUE(status->isVisible());
    ASSERT_EQ_EVENTUALLY(status->text(), QStringLiteral("Downloading 1.5…"), 30000);
    EXPECT_FALSE(checkNow->isEnabled());
    ASSERT_EQ_EVENTUALLY(controller->phase().kind, UpdateController::Phase::Kind::ready, 30000);
    EXPECT_TRUE(checkNow->isEnabled());
    EXPECT_FALSE(status->isVisible());
    // The config has no launcher of its own, so make() supplied the recording one and the launch
    // step only stores its arguments.
    ASSERT_TRUE(controller->install(true));
    EXPECT_EQ(status->text(), QStringLiteral("Installing…"));
    EXPECT_FALSE(checkNow->isEnabled());
}

TEST(UpdateSettingsSection, SwitchesStoreOnlyRealChanges)
{
    UpdateControllerHarness h;
    UpdateSettings stored;
    // Off differs from the default, so an unticked box below can only come from the stored row.
    stored.autoDownload = false;
    ASSERT_TRUE(h.database->setSetting(QStringLiteral("updates.settings"), stored));
    auto controller = h.make();
    UpdateSettingsSection section(*controller);
    QCheckBox* autoCheck = child<QCheckBox>(section, "autoCheck");
    QCheckBox* autoDownload = child<QCheckBox>(section, "autoDownload");
    EXPECT_TRUE(autoCheck->isChecked());
    EXPECT_FALSE(autoDownload->isChecked()) << "the stored row, read although start() never ran";

    // An unchanged value writes nothing: a row changed behind the section's back stays as it is.
    ASSERT_TRUE(h.database->setSetting(QStringLiteral("updates.settings"), QJsonValue(QStringLiteral("marker"))));
    // A real click would toggle the box. Emitting the signal by hand delivers the value the box
    // already has.
    Q_EMIT autoDownload->clicked(false);
    EXPECT_EQ(storedRow(h), QStringLiteral("\"marker\""));

    // A real change writes the whole settings value, so it replaces the marker. Turning checks off
    // also disables the download switch, since downloads follow from checks.
    autoCheck->click();
    EXPECT_FALSE(controller->settings().autoCheck);
    EXPECT_FALSE(autoDownload->isEnabled());
    EXPECT_FALSE(autoDownload->isChecked()) << "disabled, it still shows its value";
    EXPECT_TRUE(storedRow(h).contains(QStringLiteral("\"autoCheck\":false")));

    // Without a database the change lives in memory only.
    auto config = h.config();
    // Resets only this config's pointer; h.database stays open, so the row can still be read to
    // show that nothing was written.
    config.database.reset();
    auto memoryOnly = h.make(config);
    UpdateSettingsSection bare(*memoryOnly);
    ASSERT_TRUE(h.database->setSetting(QStringLiteral("updates.settings"), QJsonValue(QStringLiteral("marker"))));
    child<QCheckBox>(bare, "autoDownload")->click();
    EXPECT_FALSE(memoryOnly->settings().autoDownload);
    EXPECT_EQ(storedRow(h), QStringLiteral("\"marker\""));
}

// A copy that can't replace itself checks as any other but downloads nothing on its own: the check switch works,
// the download switch is off and can't be changed, the note that says why stands right below it, and the stored
// choice stays for a copy that can.
TEST(UpdateSettingsSection, ACopyThatCantReplaceItselfShowsTheDownloadSwitchOffBesideItsNote)
{
    for (const Location location : { Location::writable, Location::notWritable, Location::translocatedOrReadOnly }) {
        SCOPED_TRACE(UpdateInstaller::name(location).toStdString());
        const bool canReplace = location == Location::writable;
        UpdateControllerHarness h;
        auto config = h.config();
        config.location = location;
        auto controller = h.make(config);
        UpdateSettingsSection section(*controller);
        section.show();
        QCheckBox* autoCheck = child<QCheckBox>(section, "autoCheck");
        QCheckBox* autoDownload = child<QCheckBox>(section, "autoDownload");
        EXPECT_TRUE(autoCheck->isEnabled());
        EXPECT_TRUE(autoCheck->isChecked());
        EXPECT_EQ(autoDownload->isEnabled(), canReplace);
        // Both settings are on by default, so an unticked box here comes from the location and not
        // from the setting.
        EXPECT_EQ(autoDownload->isChecked(), canReplace);
        // The writable copy has no note and a working download switch, so the remaining checks
        // don't apply to it.
        if (canReplace)
            continue;

        auto* form = qobject_cast<QFormLayout*>(section.layout());
        ASSERT_TRUE(form);
        // A widget that isn't in the form gives row -1. If both were missing, -1 would be compared
        // with -1 + 1 = 0 and the check would fail.
        int downloadRow = -1;
        int noteRow = -1;
        QFormLayout::ItemRole role;
        form->getWidgetPosition(autoDownload, &downloadRow, &role);
        form->getWidgetPosition(child<QLabel>(section, "locationNote"), &noteRow, &role);
        EXPECT_EQ(noteRow, downloadRow + 1);

        // The check switch is the user's; a click on the download switch reaches nothing, and a change of settings
        // from elsewhere leaves it off.
        QTest::mouseClick(autoCheck, Qt::LeftButton);
        EXPECT_FALSE(controller->settings().autoCheck);
        // Checks are switched on again because the download switch is also disabled while they are
        // off; the checks below would otherwise pass for the wrong reason.
        QTest::mouseClick(autoCheck, Qt::LeftButton);
        EXPECT_TRUE(controller->settings().autoCheck);
        QTest::mouseClick(autoDownload, Qt::LeftButton);
        // Goes through the controller and changes only lastResult. autoDownload is still true in
        // these settings, so a section that simply copied it when refreshing would tick the box.
        UpdateSettings changed = controller->settings();
        changed.lastResult = QStringLiteral("Verdanth 1.5 is available.");
        controller->setSettings(changed);
        EXPECT_FALSE(autoDownload->isChecked());
        EXPECT_FALSE(autoDownload->isEnabled());
        EXPECT_TRUE(controller->settings().autoDownload);
    }
}

} // namespace
