// SPDX-License-Identifier: GPL-3.0-or-later
#include "scaling.h"

#include <cstdint>

namespace platform {

int scaleBy(int value, int numerator, int denominator) {
    // Rounds halves away from zero, in 64 bits so that large values cannot overflow.
    const std::int64_t product = std::int64_t{value} * numerator;
    const std::int64_t half = denominator / 2;
    const std::int64_t rounded =
        product >= 0 ? (product + half) / denominator : (product - half) / denominator;
    return static_cast<int>(rounded);
}

int scaledFontHeight(int height, int dpi, int designDpi) {
    return scaleBy(height, dpi, designDpi);
}

} // namespace platform
