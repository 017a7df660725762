/*
 * Works out where a main window goes and keeps its last place in the preferences. The geometry
 * functions touch no window: they take a rectangle and a list of free screen areas, such as
 * availableScreens() returns, and fall back to the first area when nothing else decides.
 * cascaded() passes its result through onScreen(), so both pull a place back by the same rule.
 * load() and save() share two keys, and load() turns away unusable rectangles before anyone
 * computes with them.
 */
#include "App/WindowPlacement.h"

#include <QGuiApplication>
#include <QRegion>
#include <QScreen>
#include <QSettings>

#include <algorithm>

namespace {

const QLatin1String kGeometryKey("window.geometry");
const QLatin1String kMaximizedKey("window.maximized");

// Larger than any screen arrangement; a stored rectangle beyond it is damaged, not a place.
constexpr int kLargestCoordinate = 1 << 20;

QSettings preferences()
{
    return QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth"));
}

qint64 area(const QRect& rect)
{
    // The intersection of rectangles that do not touch is empty and counts as 0. Widening the
    // first factor to 64 bits keeps the product from overflowing int.
    return rect.isEmpty() ? 0 : qint64(rect.width()) * rect.height();
}

bool gripVisible(const QRect& place, const QRect& screen)
{
    const QRect grip
        = QRect(place.topLeft(), QSize(place.width(), std::min(place.height(), WindowPlacement::kGripHeight))) & screen;
    // A window narrower than kGripWidth must show its full width. Comparing the tops rejects a
    // place whose upper edge was cut off by the intersection.
    return grip.width() >= std::min(place.width(), WindowPlacement::kGripWidth) && grip.top() == place.top();
}

// Whether every part of the place lies on some screen's free area.
bool covered(const QRect& place, const QList<QRect>& screens)
{
    QRegion rest(place);
    for (const QRect& screen : screens)
        rest -= screen;
    return rest.isEmpty();
}

QRect inside(QRect place, const QRect& screen)
{
    // Shrinking comes first: with a place larger than the screen, the upper bound of the clamps
    // below would fall under the lower one, which std::clamp does not allow.
    place.setSize(place.size().boundedTo(screen.size()));
    // QRect::right() is the last pixel inside, hence the + 1: on a screen from 0 to 1919, a window
    // 800 wide may start at 1120 at most.
    place.moveLeft(std::clamp(place.left(), screen.left(), screen.right() - place.width() + 1));
    place.moveTop(std::clamp(place.top(), screen.top(), screen.bottom() - place.height() + 1));
    return place;
}

} // namespace

namespace WindowPlacement {

QRect onScreen(const QRect& place, const QList<QRect>& screens)
{
    if (screens.isEmpty())
        return place;
    // Without a window manager nothing else would bring a part hanging off the screens back into view.
    if (covered(place, screens))
        return place;
    for (const QRect& screen : screens) {
        if (gripVisible(place, screen))
            return inside(place, screen);
    }
    const auto most = std::max_element(screens.begin(), screens.end(),
        [&](const QRect& a, const QRect& b) { return area(place & a) < area(place & b); });
    return inside(place, area(place & *most) > 0 ? *most : screens.first());
}

QRect cascaded(const QRect& previous, const QList<QRect>& screens)
{
    if (screens.isEmpty())
        return previous.translated(kCascadeStep, kCascadeStep);
    const auto home = std::find_if(
        screens.begin(), screens.end(), [&](const QRect& screen) { return screen.contains(previous.center()); });
    const QRect screen = home != screens.end() ? *home : screens.first();
    QRect next = previous.translated(kCascadeStep, kCascadeStep);
    // One step past the right or bottom edge starts the cascade again at the top left.
    if (!screen.contains(next.bottomRight()))
        next.moveTopLeft(screen.topLeft());
    return onScreen(next, screens);
}

QRect centred(const QSize& size, const QList<QRect>& screens)
{
    if (screens.isEmpty())
        return QRect(QPoint(0, 0), size);
    QRect place(QPoint(0, 0), size.boundedTo(screens.first().size()));
    place.moveCenter(screens.first().center());
    return place;
}

QList<QRect> availableScreens()
{
    QList<QRect> screens;
    if (QScreen* primary = QGuiApplication::primaryScreen())
        screens << primary->availableGeometry();
    // The primary screen is already in the list, so it is skipped here.
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen())
            screens << screen->availableGeometry();
    }
    return screens;
}

std::optional<Saved> load()
{
    const QVariant stored = preferences().value(kGeometryKey);
    // A key that was never written gives an invalid variant, so a first launch ends here too.
    if (stored.typeId() != QMetaType::QRect)
        return std::nullopt;
    const QRect geometry = stored.toRect();
    const auto sane = [](int value) { return value > -kLargestCoordinate && value < kLargestCoordinate; };
    if (geometry.isEmpty() || !sane(geometry.left()) || !sane(geometry.top()) || !sane(geometry.width())
        || !sane(geometry.height()))
        return std::nullopt;
    return Saved { geometry, preferences().value(kMaximizedKey).toBool() };
}

void save(const Saved& place)
{
    QSettings settings = preferences();
    settings.setValue(kGeometryKey, place.geometry);
    settings.setValue(kMaximizedKey, place.maximized);
}

} // namespace WindowPlacement
