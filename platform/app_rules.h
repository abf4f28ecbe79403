// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The application's title from its executable's path: the file name without its
// directory, cut at the first ".", every character after the first in lower case.
// Only ASCII letters change case; other bytes are kept as they are.
std::string titleFromExecutable(std::string_view path);

// The text an error box shows for an exception's message: a "." is appended when
// the last byte compares above "." (letters, digits, "?", ":", UTF-8 lead bytes...).
std::string errorBoxText(std::string_view message);

// The form's resolution rule at a screen of `dpi` dots per inch: the font's pixel
// height (negative, as stored) grows by dpi / 96, and every position and size by
// the ratio of the new text height to the designed one, each rounded to nearest.
int scaledFontHeight(int height, int dpi, int designDpi);
int scaleBy(int value, int numerator, int denominator);

// Whether Qt's platform `platform` (QT_QPA_PLATFORM: empty for the default, or a list
// separated by ";") finds a display: X11 needs `display`, Wayland `waylandDisplay`, other
// platforms (offscreen, vnc, ...) none.
bool displayReachable(std::string_view platform, std::string_view display, std::string_view waylandDisplay);

} // namespace platform
