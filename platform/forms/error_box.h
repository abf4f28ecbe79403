// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <exception>
#include <string>

class QWidget;

namespace platform {

// The application's error box: an Exception's message under the application's title. Modal to
// `owner` alone, so the rest of the program (the tray icon's menu) stays usable; a null owner
// gives a box of its own.
void showErrorBox(const std::string& title, const std::string& message, QWidget* owner);

// The last resort for anything outside the Exception family: its class and its text, if any.
void showFallbackBox(std::exception_ptr error);

} // namespace platform
