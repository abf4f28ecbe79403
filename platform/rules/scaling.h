// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace platform {

// The form's resolution rule at a screen of `dpi` dots per inch: the font's pixel
// height (negative, as stored) grows by dpi / 96, and every position and size by
// the ratio of the new text height to the designed one, each rounded to nearest.
int scaledFontHeight(int height, int dpi, int designDpi);
int scaleBy(int value, int numerator, int denominator);

} // namespace platform
