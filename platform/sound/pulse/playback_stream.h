// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "playback_clock.h"

#include <pulse/pulseaudio.h>

#include <cstddef>
#include <cstdint>

namespace sound {

// Gives the stream its sound, with the lock held: on the pulse thread as the server asks,
// or on the thread that calls PlaybackStream::feed().
class StreamFeeder {
public:
    // Fills up to `bytes` (whole frames) and returns how many; 0 when there is nothing to play now.
    virtual std::size_t fill(void* data, std::size_t bytes) = 0;
    // The server refused the stream or dropped it, while its connection may live on.
    virtual void streamFailed() = 0;

protected:
    ~StreamFeeder() = default;
};

// One playback stream on a ready connection, fed as the server asks, with the
// clock of what has been heard. Every member needs the main loop's lock.
class PlaybackStream {
public:
    // Connects without waiting; the stream plays once the server has taken it. A stream
    // that cannot even be sent reads failed() at once, and no streamFailed() follows.
    PlaybackStream(pa_context* context, const char* name, const pa_sample_spec& format, StreamFeeder& feeder);
    // Detaches without waiting: the server drops the stream, silent at once, and
    // the pulse thread finishes what is left of it.
    ~PlaybackStream();
    PlaybackStream(const PlaybackStream&) = delete;
    PlaybackStream& operator=(const PlaybackStream&) = delete;

    bool failed() const; // the server refused it or went away
    void feed();         // writes what fits now, if the server has taken the stream
    std::int64_t written() const { return m_clock.writtenBytes(); }
    std::int64_t heard(); // bytes heard by now
    // What is written will all be heard so soon that a write made now may no longer
    // join on to it: it is as good as heard, and what follows is appended behind it.
    bool endsSoon();

    // Whether the server would take a stream of this format at all.
    static bool playable(const pa_sample_spec& format);

private:
    void onWritable(std::size_t bytes);
    void onTiming();
    void onUnderflow();
    void onStarted();
    void onState();

    pa_stream* m_stream = nullptr;
    bool m_refused = false; // pa_stream_connect_playback failed
    StreamFeeder& m_feeder;
    PlaybackClock m_clock;
};

} // namespace sound
