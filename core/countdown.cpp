// SPDX-License-Identifier: GPL-3.0-or-later
#include "countdown.h"

#include <string>

namespace core {

namespace {

// Two's complement wrap-around, done in unsigned arithmetic so that it is defined.
std::int32_t wrappingAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t wrappingSub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

} // namespace

// Each step is a separate call in a fixed order: when one throws, the earlier
// ones stay done and the later ones are not done.

void Countdown::Button1Click() {
    m_c.Button1.setEnabled(false);
    m_c.T_Start.setEnabled(true);
    m_c.C_ZaIle.setEnabled(false);
    m_c.Button2.setEnabled(true);
    Licznik = 0;
}

void Countdown::T_StartTimer() {
    if (m_c.C_ZaIle.value() == Licznik) {
        m_alarm.start();
        m_c.T_Start.setEnabled(false);
        return;
    }
    Licznik = wrappingAdd(Licznik, 1);
    // The field is read a second time on purpose: the label shows what it holds now.
    m_c.Label4.setCaption(std::to_string(wrappingSub(m_c.C_ZaIle.value(), Licznik)));
}

void Countdown::Button2Click() {
    // T_Start is left alone: a countdown in progress goes on after Stop.
    m_c.C_ZaIle.setEnabled(true);
    m_c.Button1.setEnabled(true);
    m_alarm.silence();
}

} // namespace core
