#pragma once

#include <QList>
#include <QRect>

#include <optional>

// Where main windows stand: the last window's place kept in the preferences, cascading for further windows,
// and the rule that keeps a place reachable on the screens there are now.
namespace WindowPlacement {

// How far each new window steps down and to the right of the one before it.
inline constexpr int kCascadeStep = 28;
// The part of a window's top edge that must lie on a screen for the window to stay where it is.
inline constexpr int kGripWidth = 120;
inline constexpr int kGripHeight = 40;

struct Saved
{
    QRect geometry;
    bool maximized = false;

    bool operator==(const Saved&) const = default;
};

// The place unchanged when it lies wholly on the screens; else moved inside the screen that holds its top edge
// (or the one it overlaps most, or the first), and shrunk to it when larger.
QRect onScreen(const QRect& place, const QList<QRect>& screens);
// The place of a new window opened after the one at `previous`: a step down and right, back at the top left
// of the screen when it would leave it.
QRect cascaded(const QRect& previous, const QList<QRect>& screens);
// A window of `size` centred on the first screen.
QRect centred(const QSize& size, const QList<QRect>& screens);

// The screens' areas free of panels, the primary first.
QList<QRect> availableScreens();

// The last saved place; nothing when none was saved or the stored value is not a usable rectangle.
std::optional<Saved> load();
void save(const Saved& place);

} // namespace WindowPlacement
