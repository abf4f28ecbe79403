// SPDX-License-Identifier: GPL-3.0-or-later
#include "display_check.h"

namespace platform {

// Tries the entries of the list from left to right and stops at the first one that can work. An
// xcb or wayland entry without its display only passes the turn on: with no display at all,
// "xcb;offscreen" still gives true.
bool displayReachable(std::string_view platform, std::string_view display, std::string_view waylandDisplay) {
    if (platform.empty()) return !display.empty() || !waylandDisplay.empty();
    while (!platform.empty()) {
        const auto end = platform.find(';');
        std::string_view name = platform.substr(0, end);
        name = name.substr(0, name.find(':')); // its options
        if (name == "xcb") {
            if (!display.empty()) return true;
        } else if (name.substr(0, 7) == "wayland") {
            if (!waylandDisplay.empty()) return true;
        } else if (!name.empty()) {
            return true;
        }
        platform = end == std::string_view::npos ? std::string_view() : platform.substr(end + 1);
    }
    return false;
}

} // namespace platform
