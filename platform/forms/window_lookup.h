// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QWidget;

// Finding a top-level window by its whole title (letter case ignored, hidden windows
// included) and showing or hiding it.
QWidget* FindWindowA(const char* className, const char* windowName);

enum { SW_HIDE = 0, SW_SHOW = 5 };
void ShowWindow(QWidget* window, int command); // a null window: nothing
