// SPDX-License-Identifier: GPL-3.0-or-later
#include "playback_clock.h"

#include <algorithm>

namespace sound {

// Estimates the bytes heard as the last report's read index less what is still on its way to the
// ear, run forward while the stream plays. heard() stores its result in m_heard, so asking changes
// state, also through endsWithin().
std::int64_t PlaybackClock::usecToBytes(std::int64_t usec) const {
    return usec * m_bytesPerSecond / 1'000'000;
}

void PlaybackClock::written(std::int64_t bytes, std::int64_t now) {
    if (bytes <= 0) return;
    m_written += bytes;
    // A write after a gap counts from `now`, not from the old end: at 1,000 bytes a second, 500
    // bytes written at 2,000,000 end at 2,500,000.
    m_scheduleEnd = std::max(m_scheduleEnd, now) + bytes * 1'000'000 / m_bytesPerSecond;
}

void PlaybackClock::timing(const Timing& report) {
    m_report = report;
    m_haveReport = true;
}

void PlaybackClock::underflow() {
    m_heard = m_written;
    // The last report may still say "playing": it must not run on into what is written next.
    m_report.playing = false;
    m_report.readIndex = m_written;
    m_report.sinkUsec = 0;
}

std::int64_t PlaybackClock::heard(std::int64_t now) {
    if (now >= m_scheduleEnd + slackUsec) {
        m_heard = m_written;
        return m_heard;
    }
    if (m_haveReport) {
        std::int64_t at = m_report.readIndex - usecToBytes(m_report.sinkUsec);
        if (m_report.playing) at += usecToBytes(std::max<std::int64_t>(now - m_report.at, 0));
        m_heard = std::max(m_heard, std::min(at, m_written));
    }
    return m_heard;
}

bool PlaybackClock::endsWithin(std::int64_t leadUsec, std::int64_t now) {
    return m_written - heard(now) <= usecToBytes(leadUsec);
}

} // namespace sound
