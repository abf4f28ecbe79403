// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "alarm_loop.h"
#include "ports.h"

#include <cstdint>

namespace core {

// The counting logic behind "Start", the one-second tick and "Stop".
// Its state is the set of enabled flags it drives, plus Licznik.
class Countdown {
public:
    struct Controls {
        NumberField& C_ZaIle;
        Switchable& Button1;
        Switchable& Button2;
        TextLabel& Label4;
        Switchable& T_Start;
    };

    Countdown(const Controls& controls, AlarmLoop& alarm)
        : m_c(controls)
        , m_alarm(alarm) {}

    void Button1Click();
    void T_StartTimer();
    void Button2Click();

    std::int32_t licznik() const { return Licznik; }

private:
    Controls m_c;
    AlarmLoop& m_alarm;
    std::int32_t Licznik = 0; // counting ticks since the last Start
};

} // namespace core
