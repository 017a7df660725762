#include "App/WindowPlacement.h"

#include <QSettings>

#include <gtest/gtest.h>

namespace {

// A laptop panel on the left and a taller monitor to its right, both with a 32 px top bar.
const QList<QRect> kScreens { QRect(0, 32, 1366, 736), QRect(1366, 32, 1920, 1048) };

QSettings preferences()
{
    return QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth"));
}

} // namespace

TEST(WindowPlacement, KeepsReachablePlacesAndMovesTheOthersOntoAScreen)
{
    const struct
    {
        const char* name;
        QRect place;
        QRect expected;
    } cases[] = {
        { "InsideTheFirst", QRect(100, 100, 900, 600), QRect(100, 100, 900, 600) },
        { "InsideTheSecond", QRect(2000, 200, 1000, 700), QRect(2000, 200, 1000, 700) },
        { "AcrossBothScreens", QRect(1000, 100, 900, 600), QRect(1000, 100, 900, 600) },
        { "MostlyOffTheRightButGrippable", QRect(3100, 100, 900, 600), QRect(2386, 100, 900, 600) },
        { "HangingOffTheBottom", QRect(100, 300, 900, 600), QRect(100, 168, 900, 600) },
        { "AcrossBothScreensPastTheShorterOne", QRect(1000, 400, 900, 600), QRect(466, 168, 900, 600) },
        { "TitleAboveTheScreen", QRect(100, 10, 900, 600), QRect(100, 32, 900, 600) },
        { "OnlyASliverOnScreen", QRect(3230, 100, 900, 600), QRect(2386, 100, 900, 600) },
        { "WhereAMonitorWasUnplugged", QRect(-2000, 100, 900, 600), QRect(0, 100, 900, 600) },
        { "FarBelowEveryScreen", QRect(400, 5000, 900, 600), QRect(400, 168, 900, 600) },
        { "FarAwayOnNoScreen", QRect(9000, 9000, 900, 600), QRect(466, 168, 900, 600) },
        { "LargerThanItsScreen", QRect(50, 40, 1600, 1000), QRect(0, 32, 1366, 736) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowPlacement::onScreen(c.place, kScreens), c.expected);
    }
}

TEST(WindowPlacement, NewWindowsCascadeAndWrapAtTheScreenEdge)
{
    const QRect first(100, 100, 900, 600);
    const QRect second = WindowPlacement::cascaded(first, kScreens);
    EXPECT_EQ(second, first.translated(WindowPlacement::kCascadeStep, WindowPlacement::kCascadeStep));
    EXPECT_EQ(WindowPlacement::cascaded(second, kScreens).topLeft(), QPoint(156, 156));

    // At the bottom of the monitor the next window starts again at that monitor's top left.
    EXPECT_EQ(WindowPlacement::cascaded(QRect(2000, 470, 1000, 600), kScreens), QRect(1366, 32, 1000, 600));
    // A window filling its screen cannot step: the next one covers the same screen.
    EXPECT_EQ(WindowPlacement::cascaded(kScreens[0], kScreens), kScreens[0]);

    EXPECT_EQ(WindowPlacement::centred(QSize(1200, 800), kScreens), QRect(83, 32, 1200, 736));

    // A place left on a larger screen comes back whole on a 1400 x 850 one, and the next window wraps.
    const QList<QRect> small { QRect(0, 0, 1400, 850) };
    const QRect restored = WindowPlacement::onScreen(QRect(200, 100, 1200, 800), small);
    EXPECT_EQ(restored, QRect(200, 50, 1200, 800));
    EXPECT_EQ(WindowPlacement::cascaded(restored, small), QRect(0, 0, 1200, 800));
}

// The stored place is read from the preferences, where anything may stand.
TEST(WindowPlacement, SavedPlaceRoundTripsAndDamagedValuesReadAsNone)
{
    WindowPlacement::save({ QRect(-30, 40, 900, 700), true });
    EXPECT_EQ(WindowPlacement::load(), (WindowPlacement::Saved { QRect(-30, 40, 900, 700), true }));

    const QVariant damaged[] = { QStringLiteral("100,100,900,600"), QRect(10, 10, -900, 600), QRect(10, 10, 0, 0),
        QRect(10, 10, 2000000000, 600), QRect(-2000000000, 10, 900, 600), QSize(900, 600), 42 };
    for (const QVariant& value : damaged) {
        SCOPED_TRACE(value.toString().toStdString());
        preferences().setValue(QStringLiteral("window.geometry"), value);
        EXPECT_EQ(WindowPlacement::load(), std::nullopt);
    }
    preferences().remove(QStringLiteral("window.geometry"));
    preferences().remove(QStringLiteral("window.maximized"));
    EXPECT_EQ(WindowPlacement::load(), std::nullopt);
}
