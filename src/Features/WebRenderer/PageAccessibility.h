#pragma once

#include <functional>

// Whether the pages' text reaches assistive technology. This engine builds no accessibility tree for a page on
// Linux unless QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY is set before it starts, so a screen reader found the
// reader and the Ask transcript empty. With the variable set the engine still builds the tree only while
// assistive technology is active, so nothing is spent without one. A value the user set, to turn it off too, is
// left as it is.
namespace PageAccessibility {

inline constexpr const char* kVariable = "QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY";

// True when the variable is to be set: the user has not set it.
bool shouldEnable(const std::function<bool(const char* name)>& isSet);

// Sets the variable in this process unless the user did; call before the application object exists.
void applyBeforeApplication();

} // namespace PageAccessibility
