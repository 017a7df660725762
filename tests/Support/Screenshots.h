#pragma once

#include <QString>

// Screenshot runs: the tests of a "…Screens" suite take pictures under a real X server, run by their own ctest
// entry under xvfb-run (verdanth_add_screens); in the ordinary offscreen run they skip.
namespace Screenshots {

bool onRealDisplay();
// Saves a picture of the whole screen as `name`.png in VERDANTH_SCREENSHOT_DIR once every shown window is on the
// screen and the events queued so far have run; fails the calling test when it cannot.
void save(const QString& name);

} // namespace Screenshots
