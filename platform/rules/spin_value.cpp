// SPDX-License-Identifier: GPL-3.0-or-later
#include "spin_value.h"

namespace platform {

namespace {

// Reads a text as a 32-bit number in one pass: spaces, sign, prefix, then digits up to the very
// end. The magnitude is built unsigned and gets its sign last; a -1 from hexDigit makes
// parseSpinValue give up.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::int32_t> parseSpinValue(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ')
        ++i;

    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    bool hex = false;
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // No digits are left, as in "", "-" or "0x".
    if (i == n) return std::nullopt;

    // Accumulate the magnitude; stop as soon as it leaves the range it may have.
    const std::uint64_t limit = hex ? 0xFFFF'FFFFu : (negative ? 2'147'483'648u : 2'147'483'647u);
    std::uint64_t magnitude = 0;
    for (; i < n; ++i) {
        const int digit = hex ? hexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0) return std::nullopt;
        magnitude = magnitude * (hex ? 16u : 10u) + static_cast<std::uint64_t>(digit);
        // Checked at each digit, so the magnitude is at most 32 bits wide before the next
        // multiplication and cannot overflow 64.
        if (magnitude > limit) return std::nullopt;
    }

    auto bits = static_cast<std::uint32_t>(magnitude);
    // Negated as unsigned, where wrapping is defined: "-$1" gives 0xFFFFFFFF, which is -1.
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
}

} // namespace platform
