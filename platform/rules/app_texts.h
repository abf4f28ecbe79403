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

} // namespace platform
