// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_lookup.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

QWidget* FindWindowA(const char*, const char* windowName) {
    const QString title = QString::fromUtf8(windowName);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isWindow() && window->windowTitle().compare(title, Qt::CaseInsensitive) == 0)
            return window;
    }
    return nullptr;
}

void ShowWindow(QWidget* window, int command) {
    if (!window) return;
    if (command == SW_HIDE) {
        // Told where it stands, the window manager puts it back there when it is shown
        // again, instead of placing it as a new window.
        if (QWindow* handle = window->windowHandle()) handle->setGeometry(window->geometry());
        window->hide();
    } else if (command == SW_SHOW && !window->isVisible()) {
        window->show();
        window->activateWindow();
    }
}
