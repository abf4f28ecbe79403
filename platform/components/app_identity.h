// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace platform {

// The program's title, which the error boxes and the tray icon's tooltip show. The
// application object sets it at start (TApplication::Title refers to it); it lives here so
// that the tray icon reads it without depending on the application object.
std::string& applicationTitle();

} // namespace platform
