// SPDX-License-Identifier: GPL-3.0-or-later
#include "playback_stream.h"

#include "cadence.h"

#include <algorithm>

namespace sound {

namespace {

// The server is asked to mix only this far ahead of what is heard: a replay
// written when the end is heard then follows it after about this much silence.
constexpr pa_usec_t mixAheadUsec = 2 * PA_USEC_PER_MSEC;
// Our own buffer is refilled in large steps: the pulse thread wakes for a refill only
// every quarter of a second (each wake-up costs more than the decoding; the ringing
// benchmark prints the wake-ups), and a late wake-up still finds a quarter of a second queued.
constexpr pa_usec_t refillUsec = 250 * PA_USEC_PER_MSEC;
// PipeWire's PulseAudio service hands a stream's sound on a graph period at a time
// (5.3 ms at the least, 21.3 ms on a desktop's default), and while less than a
// period is left unread it plays a period of silence and keeps the rest back. What
// follows the end must therefore be written while some two periods are still to be
// heard: it then joins on without a gap, on PulseAudio as well. The repeat check's
// cadence is built around this lead (cadence.h).
constexpr std::int64_t joinLeadUsec = core::cadence::joinLeadMs * static_cast<std::int64_t>(PA_USEC_PER_MSEC);

std::int64_t now() {
    return static_cast<std::int64_t>(pa_rtclock_now());
}

} // namespace

bool PlaybackStream::playable(const pa_sample_spec& format) {
    pa_channel_map map;
    return pa_sample_spec_valid(&format) &&
           pa_channel_map_init_extend(&map, format.channels, PA_CHANNEL_MAP_DEFAULT);
}

PlaybackStream::PlaybackStream(pa_context* context, const char* name, const pa_sample_spec& format,
                               StreamFeeder& feeder)
    : m_feeder(feeder)
    , m_clock(static_cast<std::int64_t>(pa_bytes_per_second(&format))) {
    pa_channel_map map;
    pa_channel_map_init_extend(&map, format.channels, PA_CHANNEL_MAP_DEFAULT);
    m_stream = pa_stream_new(context, name, &format, &map);
    if (!m_stream) return;
    pa_stream_set_write_callback(
        m_stream,
        [](pa_stream*, std::size_t n, void* self) { static_cast<PlaybackStream*>(self)->onWritable(n); },
        this);
    pa_stream_set_latency_update_callback(
        m_stream, [](pa_stream*, void* self) { static_cast<PlaybackStream*>(self)->onTiming(); }, this);
    pa_stream_set_underflow_callback(
        m_stream, [](pa_stream*, void* self) { static_cast<PlaybackStream*>(self)->onUnderflow(); }, this);
    pa_stream_set_started_callback(
        m_stream, [](pa_stream*, void* self) { static_cast<PlaybackStream*>(self)->onStarted(); }, this);
    pa_stream_set_state_callback(
        m_stream, [](pa_stream*, void* self) { static_cast<PlaybackStream*>(self)->onState(); }, this);

    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(2 * (mixAheadUsec + refillUsec), &format));
    // Run dry, the stream waits in place and starts again on the first frame written.
    attr.prebuf = static_cast<std::uint32_t>(pa_frame_size(&format));
    attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(refillUsec, &format));
    attr.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(m_stream, nullptr, &attr, flags, nullptr, nullptr) < 0) m_refused = true;
}

PlaybackStream::~PlaybackStream() {
    if (!m_stream) return;
    pa_stream_set_write_callback(m_stream, nullptr, nullptr);
    pa_stream_set_latency_update_callback(m_stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
    pa_stream_set_started_callback(m_stream, nullptr, nullptr);
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
}

bool PlaybackStream::failed() const {
    return !m_stream || m_refused || !PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream));
}

void PlaybackStream::feed() {
    if (failed() || pa_stream_get_state(m_stream) != PA_STREAM_READY) return;
    const std::size_t room = pa_stream_writable_size(m_stream);
    if (room != static_cast<std::size_t>(-1)) onWritable(room);
}

std::int64_t PlaybackStream::heard() {
    return m_clock.heard(now());
}

bool PlaybackStream::endsSoon() {
    return m_clock.endsWithin(joinLeadUsec, now());
}

// Decodes straight into the server's buffers, as much as it asks for.
void PlaybackStream::onWritable(std::size_t bytes) {
    while (bytes > 0) {
        void* data = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(m_stream, &data, &size) < 0 || !data) return;
        const std::size_t filled = m_feeder.fill(data, std::min(size, bytes));
        if (filled == 0) {
            pa_stream_cancel_write(m_stream);
            return;
        }
        if (pa_stream_write(m_stream, data, filled, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
        m_clock.written(static_cast<std::int64_t>(filled), now());
        bytes -= std::min(bytes, filled);
    }
}

void PlaybackStream::onTiming() {
    const pa_timing_info* t = pa_stream_get_timing_info(m_stream);
    if (!t || t->read_index_corrupt) return;
    // The report is stamped with the wall clock; moved to the monotonic one at
    // once, a later change of the system time cannot move the position.
    const std::int64_t age = std::min<std::int64_t>(pa_timeval_age(&t->timestamp), now());
    m_clock.timing({t->read_index, static_cast<std::int64_t>(t->sink_usec), now() - age, t->playing != 0});
}

void PlaybackStream::onUnderflow() {
    m_clock.underflow();
}

// After running dry the last report is stale; ask for a new one as soon as it plays.
void PlaybackStream::onStarted() {
    if (pa_operation* o = pa_stream_update_timing_info(m_stream, nullptr, nullptr)) pa_operation_unref(o);
}

void PlaybackStream::onState() {
    if (pa_stream_get_state(m_stream) == PA_STREAM_FAILED) m_feeder.streamFailed();
}

} // namespace sound
