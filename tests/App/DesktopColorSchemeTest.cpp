// Runs under dbus-run-session: the portal and the reader of it meet on that private session bus.
#include "Features/Environment/DesktopColorScheme.h"
#include "App/DesktopPalette.h"
#include "Features/Reader/ReaderView.h"
#include "Support/Eventually.h"
#include "Support/FakeSettingsPortal.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QSignalSpy>

#include <gtest/gtest.h>

TEST(DesktopColorScheme, ParsesThePortalValueInAnyWrapping)
{
    // Adds one D-Bus variant layer around the number; the two-layer case below wraps the result
    // once more.
    const auto wrapped = [](uint v) { return QVariant::fromValue(QDBusVariant(QVariant::fromValue(v))); };
    struct Case
    {
        const char* name;
        QVariant value;
        std::optional<ColorScheme> expected;
    };
    // 1 means dark and 2 light. 0 and the unlisted 7 both give no preference, and text is not
    // interpreted, even when it reads "prefer-dark".
    const Case cases[] = {
        { "dark", QVariant::fromValue(1u), ColorScheme::dark },
        { "light", QVariant::fromValue(2u), ColorScheme::light },
        { "no preference", QVariant::fromValue(0u), std::nullopt },
        { "unknown number", QVariant::fromValue(7u), std::nullopt },
        { "dark in one variant", wrapped(1), ColorScheme::dark },
        { "light in two variants", QVariant::fromValue(QDBusVariant(wrapped(2))), ColorScheme::light },
        { "a string", QVariant(QStringLiteral("prefer-dark")), std::nullopt },
        { "nothing", QVariant(), std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopColorScheme::parse(c.value), c.expected) << c.name;
}

// The steps build on each other: the bus must have no portal in the first block, and the fake one
// is published only after it.
TEST(DesktopColorScheme, FollowsThePortalOnTheSessionBusAndThePaletteWithoutIt)
{
    // On a desktop's own session bus a real portal could answer, and the results would depend on
    // the user's settings.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run under dbus-run-session";
    // Kept to compare with at the end of the dark phase. Lightness runs from 0 to 255, so 128
    // splits light from dark; the test needs a light platform, or the later switch to dark would
    // prove nothing.
    const QColor lightWindow = QApplication::palette().color(QPalette::Window);
    ASSERT_GE(lightWindow.lightness(), 128);

    // No portal: no preference, the palette decides, and the palette stays.
    {
        // The inner scope destroys this pair before the portal appears, so the second pair starts
        // afresh.
        DesktopColorScheme scheme;
        DesktopPalette palette(&scheme);
        scheme.start();
        ASSERT_EVENTUALLY(scheme.settled(), 30000);
        EXPECT_EQ(scheme.preference(), std::nullopt);
        EXPECT_EQ(ReaderView::systemColorScheme(), ColorScheme::light);
        EXPECT_FALSE(palette.darkApplied());
    }

    // The name given here is the handle that disconnectFromBus takes at the end.
    QDBusConnection portalBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));
    FakeSettingsPortal portal;
    // Set before publishing, so the first value that can be read is already dark.
    portal.setColorScheme(1);
    ASSERT_TRUE(portal.publish(portalBus));

    DesktopColorScheme scheme;
    DesktopPalette palette(&scheme);
    scheme.start();
    ASSERT_EQ_EVENTUALLY(scheme.preference(), std::optional(ColorScheme::dark), 30000);
    EXPECT_EQ(ReaderView::systemColorScheme(), ColorScheme::dark);
    EXPECT_TRUE(palette.darkApplied());
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 128);

    // Live: the change signal turns it light, and the platform's palette comes back.
    portal.setColorScheme(2);
    ASSERT_EQ_EVENTUALLY(scheme.preference(), std::optional(ColorScheme::light), 30000);
    EXPECT_EQ(ReaderView::systemColorScheme(), ColorScheme::light);
    EXPECT_FALSE(palette.darkApplied());
    // An exact match with the first colour shows that the platform's own palette is back, not just
    // some light one.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), lightWindow);

    // "No preference" hands the answer back to the palette.
    portal.setColorScheme(1);
    // Goes through dark again first. Straight from light, a light result after "no preference"
    // would not show that anything had been undone.
    ASSERT_EQ_EVENTUALLY(scheme.preference(), std::optional(ColorScheme::dark), 30000);
    portal.setColorScheme(0);
    ASSERT_EQ_EVENTUALLY(scheme.preference(), std::nullopt, 30000);
    EXPECT_EQ(ReaderView::systemColorScheme(), ColorScheme::light);
    EXPECT_FALSE(palette.darkApplied());
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
}

TEST(DesktopPalette, KeepsADarkPlatformPaletteAsItIs)
{
    const QPalette before = QApplication::palette();
    // The dark palette plays the platform's own and must be in place before DesktopPalette is
    // created.
    QApplication::setPalette(DesktopPalette::darkPalette());
    const QColor platformDark = QApplication::palette().color(QPalette::Window);
    QDBusConnection portalBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal2"));
    FakeSettingsPortal portal;
    portal.setColorScheme(1);
    ASSERT_TRUE(portal.publish(portalBus));
    {
        DesktopColorScheme scheme;
        DesktopPalette palette(&scheme);
        scheme.start();
        ASSERT_EQ_EVENTUALLY(scheme.preference(), std::optional(ColorScheme::dark), 30000);
        // This is the check that decides: the platform already uses the colours of darkPalette(),
        // so the window colour alone could not show whether they were applied again.
        EXPECT_FALSE(palette.darkApplied());
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), platformDark);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("portal2"));
    // The palette belongs to the whole process, so later tests would inherit the dark one.
    QApplication::setPalette(before);
}
