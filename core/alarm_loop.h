// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ports.h"

namespace core {

// Keeps the alarm sound going by polling: T_Dzwiek ticks as fast as it can and
// replays the sound once its position has reached its length.
class AlarmLoop {
public:
    AlarmLoop(Player& MP1, Switchable& T_Dzwiek)
        : m_player(MP1)
        , m_repeatTimer(T_Dzwiek) {}

    void start();         // Play, then T_Dzwiek on
    void silence();       // T_Dzwiek off, Close, Open
    void T_DzwiekTimer(); // the repeat check

private:
    Player& m_player;
    Switchable& m_repeatTimer;
};

} // namespace core
