// SPDX-License-Identifier: GPL-3.0-or-later
#include "app_rules.h"

#include <cstdint>

namespace platform {

// Plain functions without shared state that work out the program's title, its error text, scaled
// sizes and whether a display can be found. Font heights pass through scaleBy like every other
// size, so they round the same way. A path such as "/opt/CzasoMierzak.bin" gives "Czasomierzak",
// and a name that starts with "." gives an empty title.
std::string titleFromExecutable(std::string_view path) {
    const auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    std::string title(name);
    for (std::size_t i = 1; i < title.size(); ++i) {
        if (title[i] >= 'A' && title[i] <= 'Z') title[i] = static_cast<char>(title[i] - 'A' + 'a');
    }
    return title;
}

std::string errorBoxText(std::string_view message) {
    std::string text(message);
    // Compared as unsigned bytes, so the lead byte of a UTF-8 letter counts as above ".".
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

int scaleBy(int value, int numerator, int denominator) {
    // Rounds halves away from zero, in 64 bits so that large values cannot overflow.
    const std::int64_t product = std::int64_t{value} * numerator;
    const std::int64_t half = denominator / 2;
    // Division truncates toward zero, so the half is pushed outward first: -11 at 120/96 is -1320,
    // then -1368 / 96 = -14, where plain division would give -13. The denominator must be
    // positive.
    const std::int64_t rounded =
        product >= 0 ? (product + half) / denominator : (product - half) / denominator;
    return static_cast<int>(rounded);
}

int scaledFontHeight(int height, int dpi, int designDpi) {
    return scaleBy(height, dpi, designDpi);
}

bool displayReachable(std::string_view platform, std::string_view display, std::string_view waylandDisplay) {
    if (platform.empty()) return !display.empty() || !waylandDisplay.empty();
    // The first usable entry decides: for "wayland;xcb" with only `display` set, wayland is passed
    // over and xcb returns true. Empty entries are skipped, so ";" alone gives false.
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
