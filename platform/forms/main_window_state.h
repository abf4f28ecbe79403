// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <functional>

class QWidget;

// The main window as the application object follows it: the minimised flag, set by
// minimize(), cleared by restore(), and following the desktop when the user minimises or
// restores the window; and closing the window, which ends the run.
class MainWindowState final : public QObject {
public:
    MainWindowState(QObject* parent, std::function<void()> closed);

    void watch(QWidget* window);
    void forget(); // before the window goes: while it closes it still sends events

    void minimize();
    void restore();
    bool minimized() const { return m_minimized; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_closed;
    QWidget* m_window = nullptr;
    bool m_minimized = false;
};
