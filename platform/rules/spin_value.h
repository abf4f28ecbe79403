// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// How the spin field's whole text reads as a number: leading spaces, an optional
// sign, then decimal digits, or hexadecimal digits after "$", "x", "X", "0x" or
// "0X" (at most 32 bits, taken as a two's complement pattern). Anything else is
// no number, and the field then shows and means 0.
std::optional<std::int32_t> parseSpinValue(std::string_view text);

} // namespace platform
