// SPDX-License-Identifier: GPL-3.0-or-later
#include "pulse_output.h"

#include "playback_stream.h"
#include "pulse_session.h"

#include <algorithm>

namespace sound {

namespace {

// Plays through a PulseAudio connection held by the session, with at most one stream on it. Sound
// is pulled: the stream asks for bytes, fill() turns them into frames for the listener, and the
// count goes back as bytes. The main loop's lock serves as the output's lock, so the player's
// calls and the loop's callbacks exclude each other.
pa_sample_spec sampleSpec(const Format& format) {
    // Clamped before narrowing to eight bits: 258 channels would otherwise wrap to 2 and pass for
    // stereo.
    return {PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(format.rate),
            static_cast<std::uint8_t>(std::clamp(format.channels, 0, 255))};
}

class PulseOutput final : public Output, SessionListener, StreamFeeder {
public:
    PulseOutput(OutputListener& listener, StreamPacing pacing)
        : m_listener(listener)
        , m_pacing(pacing)
        , m_session(*this) {}

    // The timer and the stream need the loop's lock, so they go here by hand; the lock is released
    // at the end of the body, before the session that owns the loop is destroyed.
    ~PulseOutput() override {
        LoopLock lock(m_session.loop());
        cancelRetry();
        m_stream.reset();
    }

    void awaitFirstConnection(std::chrono::milliseconds limit) override {
        m_session.awaitFirstConnection(limit);
    }
    void lock() override { pa_threaded_mainloop_lock(m_session.loop()); }
    void unlock() override { pa_threaded_mainloop_unlock(m_session.loop()); }

    // Looks at the format alone and touches neither session nor stream, which is why it needs no
    // lock.
    std::string refusal(const Format& format) const override {
        if (format.channels > static_cast<int>(PA_CHANNELS_MAX) ||
            !PlaybackStream::playable(sampleSpec(format)))
            return pa_strerror(PA_ERR_NOTSUPPORTED);
        return {};
    }

    bool ready() const override { return m_session.context() != nullptr; }

    void openStream(const std::string& name, const Format& format) override {
        const pa_sample_spec sample = sampleSpec(format);
        m_frameBytes = static_cast<std::int64_t>(pa_frame_size(&sample));
        m_stream = std::make_unique<PlaybackStream>(m_session.context(), name.c_str(), sample, m_pacing,
                                                    static_cast<StreamFeeder&>(*this));
    }
    void closeStream() override { m_stream.reset(); }
    bool hasStream() const override { return m_stream != nullptr; }
    bool streamFailed() const override { return m_stream && m_stream->failed(); }
    void feed() override {
        if (m_stream) m_stream->feed();
    }
    // Both counts belong to the present stream: they read 0 without one.
    std::int64_t written() const override { return m_stream ? m_stream->written() / m_frameBytes : 0; }
    std::int64_t heard() override { return m_stream ? m_stream->heard() / m_frameBytes : 0; }
    bool endsSoon() override { return m_stream && m_stream->endsSoon(); }

    void retryLater(std::chrono::milliseconds delay) override {
        // m_retry holds a single event, so an earlier one is dropped before it is overwritten.
        cancelRetry();
        m_retry = m_session.later(
            delay,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
                static_cast<PulseOutput*>(self)->onRetry();
            },
            this);
    }
    void cancelRetry() override {
        m_session.cancel(m_retry);
        m_retry = nullptr;
    }

private:
    // The session's and the stream's reports, lock held.
    void connected(pa_context*) override { m_listener.connected(); }
    void lost() override {
        // Told while the stream still exists, so that the listener can read heard() a last time
        // and keep the position.
        m_listener.lost();
        m_stream.reset(); // a stream of the old connection is dead, whatever the player did
    }
    std::size_t fill(void* data, std::size_t bytes) override {
        // Stereo floats make a frame of 8 bytes, so a request for 4096 bytes asks the listener for
        // 512 frames.
        const std::int64_t frames = static_cast<std::int64_t>(bytes) / m_frameBytes;
        return static_cast<std::size_t>(m_listener.fill(static_cast<float*>(data), frames) * m_frameBytes);
    }
    void streamFailed() override { m_listener.streamFailed(); }
    void onRetry() {
        // Cleared before the listener is told: its retry() may call retryLater(), and clearing
        // afterwards would cancel that new event.
        cancelRetry();
        m_listener.retry();
    }

    OutputListener& m_listener;
    const StreamPacing m_pacing;
    PulseSession m_session;
    std::unique_ptr<PlaybackStream> m_stream;
    std::int64_t m_frameBytes = 1;
    pa_time_event* m_retry = nullptr;
};

} // namespace

std::unique_ptr<Output> pulseOutput(OutputListener& listener) {
    return std::make_unique<PulseOutput>(listener, StreamPacing{});
}

// The pacing is captured by value, so each output the factory makes gets the same one.
OutputFactory pacedPulseOutput(StreamPacing pacing) {
    return [pacing](OutputListener& listener) { return std::make_unique<PulseOutput>(listener, pacing); };
}

} // namespace sound
