// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ports.h"
#include "tcomponent.h"

#include <functional>

class QTimer;
class TCustomForm;

// A timer of the form. Ticks are precise, not batched: the countdown is made of them.
// Setting Enabled to the value it has changes nothing, so a running period is kept.
class TTimer final : public TComponent, public core::Switchable {
public:
    explicit TTimer(TCustomForm& form);
    ~TTimer() override;
    static constexpr char StaticClassName[] = "TTimer";
    const char* ClassName() const override { return StaticClassName; }

    bool Enabled() const { return m_enabled; }
    int Interval() const { return m_interval; }
    void SetInterval(int milliseconds);
    void SetName(const std::string& name) override;
    void SetProperty(const FormProperty& property) override;
    void SetEvent(const std::string& name, const TNotifyEvent& handler) override;

    TNotifyEvent OnTimer;

    // A timer that asks for very short periods, but is only needed when something
    // falls due, may be told after each tick how many milliseconds away that is.
    // It then sleeps until shortly before, ticking at its Interval only near it.
    std::function<int()> Pacer;

private:
    void setEnabled(bool on) override;
    void update();
    void pace();

    QTimer* m_timer;
    bool m_enabled = true;
    int m_interval = 1000;
};
