// SPDX-License-Identifier: GPL-3.0-or-later
#include "form_scaling.h"

#include "controls.h"
#include "scaling.h"
#include "tform.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

// Rescales a form once its font has been fitted to the primary screen's dpi. The new text height
// is measured from the window, so the font must be applied first; its ratio to the old one then
// drives the client size and each control.
void scaleToScreen(TForm& form) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int dpi = screen ? qRound(screen->logicalDotsPerInchY()) : form.PixelsPerInch;
    if (dpi == form.PixelsPerInch) return;
    form.applyFont(platform::scaledFontHeight(form.FontHeight, dpi, form.PixelsPerInch));
    const int textHeight = TextHeightOf(form.Window()->font());
    form.ClientWidth = platform::scaleBy(form.ClientWidth, textHeight, form.TextHeight);
    form.ClientHeight = platform::scaleBy(form.ClientHeight, textHeight, form.TextHeight);
    for (const auto& component : form.m_components) {
        if (auto* control = dynamic_cast<TControl*>(component.get()))
            control->ScaleBy(textHeight, form.TextHeight);
    }
    // Updated last, as the old `TextHeight` is the divisor above.
    form.PixelsPerInch = dpi;
    form.TextHeight = textHeight;
}
