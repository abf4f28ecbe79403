// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace sound {

// How far the listener has heard into one playback stream, in bytes of the stream,
// from what the sound server reports and what we wrote. Pure: every time is an
// input (microseconds on one monotonic clock), so it is tested with tables of
// report sequences as each server sends them.
//
// Servers differ in what they report when the stream runs dry: PulseAudio's
// underflow index and read index reach the written end; PipeWire's stop at the
// start of the last quantum, short of it, and may later jump past it. So no
// report is taken as the end: the written end is reached when the server says it
// ran dry (wherever it says), when a report reaches it, or at the latest a bounded
// time after the sound written could all have been played.
class PlaybackClock {
public:
    struct Timing {
        std::int64_t readIndex; // bytes the server has taken from the stream
        std::int64_t sinkUsec;  // how long they take from the server to the ear
        std::int64_t at;        // when the report was true
        bool playing;           // false while the stream stands dry or corked
    };

    // Longest the server may take beyond the sound's own duration before what was
    // written counts as heard: its start-up and a quantum, with room to spare.
    static constexpr std::int64_t slackUsec = 150'000;

    explicit PlaybackClock(std::int64_t bytesPerSecond)
        : m_bytesPerSecond(bytesPerSecond) {}

    void written(std::int64_t bytes, std::int64_t now);
    void timing(const Timing& report);
    void underflow(); // the stream ran dry: what was written has been played
    std::int64_t writtenBytes() const { return m_written; }
    // Bytes heard at `now`: never less than before, never more than written.
    std::int64_t heard(std::int64_t now);
    // Whether all that is written will have been heard within `leadUsec` of `now`.
    bool endsWithin(std::int64_t leadUsec, std::int64_t now);

private:
    std::int64_t usecToBytes(std::int64_t usec) const;

    std::int64_t m_bytesPerSecond;
    std::int64_t m_written = 0;
    std::int64_t m_heard = 0;
    bool m_haveReport = false;
    Timing m_report{};
    // When what is written would end if the server played it from the first write on,
    // without a pause: after that (and the slack), it has been heard or never will be.
    std::int64_t m_scheduleEnd = 0;
};

} // namespace sound
