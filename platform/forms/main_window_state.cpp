// SPDX-License-Identifier: GPL-3.0-or-later
#include "main_window_state.h"

#include "guard.h"

#include <QEvent>
#include <QWidget>

MainWindowState::MainWindowState(QObject* parent, std::function<void()> closed)
    : QObject(parent)
    , m_closed(std::move(closed)) {}

void MainWindowState::watch(QWidget* window) {
    m_window = window;
    m_window->installEventFilter(this);
}

void MainWindowState::forget() {
    if (m_window) m_window->removeEventFilter(this);
    m_window = nullptr;
}

void MainWindowState::minimize() {
    if (m_minimized) return;
    m_minimized = true;
    // The window shrinks once the calling handler is done, and only if it is still shown
    // then: "Do Traya" hides it straight after, and on X11 a window iconified and hidden in
    // one go sometimes stays iconic and unmapped when Qt shows it again.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_minimized && m_window && m_window->isVisible() && !m_window->isMinimized())
                m_window->showMinimized();
        },
        Qt::QueuedConnection);
}

void MainWindowState::restore() {
    if (!m_minimized) return;
    m_minimized = false;
    if (!m_window) return;
    // Back at the size it had before: a maximised window comes back maximised. Either call
    // shows a hidden window too.
    if (m_window->windowState() & Qt::WindowMaximized)
        m_window->showMaximized();
    else
        m_window->showNormal();
    m_window->activateWindow();
}

bool MainWindowState::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close)
        guarded([this] { m_closed(); });
    else if (event->type() == QEvent::WindowStateChange)
        m_minimized = m_window->isMinimized(); // the user minimised or restored it through the desktop
    return QObject::eventFilter(watched, event);
}
