// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class TForm;

// A form is laid out at its PixelsPerInch: on a screen of another dpi the font follows the
// screen, and every place and size follows the font's new text height.
void scaleToScreen(TForm& form);
