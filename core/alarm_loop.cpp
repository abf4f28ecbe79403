// SPDX-License-Identifier: GPL-3.0-or-later
#include "alarm_loop.h"

namespace core {

void AlarmLoop::start() {
    m_player.Play(); // may throw: then the repeat check stays off
    m_repeatTimer.setEnabled(true);
}

void AlarmLoop::silence() {
    // The check goes off before the player closes, so it never polls a closed player.
    m_repeatTimer.setEnabled(false);
    m_player.Close();
    m_player.Open();
}

void AlarmLoop::T_DzwiekTimer() {
    // Position first, then Length; only equality replays. A position past the
    // length (a device that overshoots) lets the alarm fall silent.
    const std::int32_t p = m_player.Position();
    const std::int32_t l = m_player.Length();
    if (p == l) m_player.Play();
}

} // namespace core
