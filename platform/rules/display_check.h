// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

namespace platform {

// Whether Qt's platform `platform` (QT_QPA_PLATFORM: empty for the default, or a list
// separated by ";") finds a display: X11 needs `display`, Wayland `waylandDisplay`, other
// platforms (offscreen, vnc, ...) none.
bool displayReachable(std::string_view platform, std::string_view display, std::string_view waylandDisplay);

} // namespace platform
