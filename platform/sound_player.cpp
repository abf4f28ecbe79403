// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound_player.h"

#include "exceptions.h"
#include "playback_stream.h"
#include "pulse_session.h"
#include "sound_file.h"

#include <algorithm>
#include <limits>

namespace {

const char* const notOpen = "No MCI device open";

// Time the first connection may take before start-up reports the server: with the
// window's own start-up, the user sees the window or the box within 2 s.
constexpr std::chrono::milliseconds firstConnection{1500};

} // namespace

// The sound and how far it has been played. Everything but `session` is shared
// with the pulse thread: touch it with the lock held.
struct SoundPlayer::Impl final : sound::SessionListener, sound::StreamFeeder {
    std::unique_ptr<sound::PulseSession> session;
    std::unique_ptr<sound::Decoder> decoder;
    std::unique_ptr<sound::PlaybackStream> stream;
    std::string name;
    pa_sample_spec format{};
    std::int64_t frames = 0; // the sound's length
    std::size_t frameBytes = 1;

    std::int64_t nextFrame = 0;      // next frame to decode
    bool ringing = false;            // Play was called since the sound was opened
    bool running = false;            // Play put a run of the sound into the stream...
    bool feeding = false;            // ...whose end is not written yet
    std::int64_t runByte = 0;        // where the run begins in the stream
    std::int64_t runFrame = 0;       // and with which frame of the sound
    std::int64_t runHeard = 0;       // furthest frame heard in this run
    pa_time_event* remake = nullptr; // a refused stream is made again when this fires

    // All with the lock held.
    void startRun();
    void restartRun();
    bool ensureStream();
    std::int64_t heard();
    std::int32_t positionMs();
    std::int32_t lengthMs() const;

    // The pulse thread's calls, lock held.
    void connected(pa_context*) override;
    void lost() override;
    std::size_t fill(void* data, std::size_t bytes) override;
    void streamFailed() override;
    void onRemake();
    void cancelRemake();
};

// Lock held. A stream lives from the first Play to Close, or until its server goes.
bool SoundPlayer::Impl::ensureStream() {
    if (stream && stream->failed()) stream.reset();
    if (!stream) {
        pa_context* context = session->context();
        if (!context) return false;
        stream = std::make_unique<sound::PlaybackStream>(context, name.c_str(), format, *this);
    }
    return true;
}

// Lock held.
void SoundPlayer::Impl::startRun() {
    if (feeding || nextFrame >= frames) return;
    running = feeding = true;
    runFrame = runHeard = nextFrame;
    runByte = ensureStream() ? stream->written() : 0;
    if (stream) stream->feed();
}

// Lock held. The alarm goes on from the start of the sound, on a new stream.
void SoundPlayer::Impl::restartRun() {
    stream.reset();
    running = feeding = false;
    if (!decoder->rewind()) return;
    nextFrame = 0;
    startRun();
}

// Pulse thread. An alarm that was cut off by a lost server is heard again.
void SoundPlayer::Impl::connected(pa_context*) {
    if (decoder && ringing && running && heard() < frames) restartRun();
}

void SoundPlayer::Impl::lost() {
    if (running) heard(); // what was heard so far stays the position until the server is back
    stream.reset();
    cancelRemake(); // the new connection starts the alarm again
}

// Pulse thread. A server that has just come up may refuse a stream while its
// devices are still being set up (PipeWire's PulseAudio service says "Input/Output
// error" then): an alarm is not left silent on it, but tried again a little later.
void SoundPlayer::Impl::streamFailed() {
    if (ringing && !remake)
        remake = session->later(
            sound::PulseSession::retryPeriod,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
                static_cast<Impl*>(self)->onRemake();
            },
            this);
}

// Pulse thread.
void SoundPlayer::Impl::onRemake() {
    cancelRemake();
    if (decoder && ringing && running && stream && stream->failed() && session->context()) restartRun();
}

// Lock held.
void SoundPlayer::Impl::cancelRemake() {
    if (!remake) return;
    session->cancel(remake);
    remake = nullptr;
}

// Pulse thread: decodes straight into the server's buffer.
std::size_t SoundPlayer::Impl::fill(void* data, std::size_t bytes) {
    if (!feeding || !decoder) return 0;
    const std::int64_t want = std::min(static_cast<std::int64_t>(bytes / frameBytes), frames - nextFrame);
    const std::int64_t got =
        want > 0 ? std::max<std::int64_t>(decoder->read(static_cast<float*>(data), want), 0) : 0;
    nextFrame += got;
    if (got < want) frames = nextFrame; // the decoder gave out early: the sound ends here
    if (nextFrame >= frames) feeding = false;
    return static_cast<std::size_t>(got) * frameBytes;
}

// Lock held. Frames heard so far, never fewer than before in this run.
std::int64_t SoundPlayer::Impl::heard() {
    if (!running) return nextFrame;
    if (stream) {
        if (!feeding && stream->endsSoon()) return runHeard = frames;
        const std::int64_t byte = std::clamp(stream->heard(), runByte, stream->written());
        runHeard = std::max(runHeard, runFrame + (byte - runByte) / static_cast<std::int64_t>(frameBytes));
    }
    return runHeard;
}

std::int32_t SoundPlayer::Impl::lengthMs() const {
    // Rounded up, so that a position short of the end always reads below it.
    constexpr std::int64_t longest = std::numeric_limits<std::int32_t>::max();
    const std::int64_t rate = format.rate;
    if (frames / rate >= longest / 1000) return longest; // some 24 days
    return static_cast<std::int32_t>((frames * 1000 + rate - 1) / rate);
}

std::int32_t SoundPlayer::Impl::positionMs() {
    const std::int64_t at = heard();
    const std::int32_t length = lengthMs();
    if (at >= frames) return length;
    return static_cast<std::int32_t>(std::min<std::int64_t>(at * 1000 / format.rate, length - 1));
}

SoundPlayer::SoundPlayer()
    : d(std::make_unique<Impl>()) {}

SoundPlayer::~SoundPlayer() {
    Close();
    d->session.reset();
}

bool SoundPlayer::isOpen() const {
    return d->decoder != nullptr;
}

void SoundPlayer::Loaded() {
    if (AutoOpen) Open();
}

void SoundPlayer::Open() {
    Close();
    auto decoder = sound::openSoundFile(FileName);
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(decoder->rate()),
                                static_cast<std::uint8_t>(std::min(decoder->channels(), 255))};
    if (decoder->channels() > static_cast<int>(PA_CHANNELS_MAX) || !sound::PlaybackStream::playable(format))
        throw EMCIDeviceError("The sound server cannot play " + FileName + ": " +
                              pa_strerror(PA_ERR_NOTSUPPORTED));
    if (!d->session) d->session = std::make_unique<sound::PulseSession>(*d);
    try {
        d->session->awaitFirstConnection(firstConnection);
    } catch (...) {
        d->session.reset(); // the next Open starts afresh, and waits again
        throw;
    }
    sound::LoopLock lock(d->session->loop());
    d->name = FileName;
    d->format = format;
    d->frames = decoder->frames();
    d->frameBytes = pa_frame_size(&format);
    d->nextFrame = 0;
    d->ringing = d->running = d->feeding = false;
    d->decoder = std::move(decoder);
}

void SoundPlayer::Close() {
    if (!isOpen()) return;
    std::unique_ptr<sound::Decoder> decoder;
    {
        sound::LoopLock lock(d->session->loop());
        d->stream.reset();
        d->cancelRemake();
        d->ringing = d->running = d->feeding = false;
        decoder = std::move(d->decoder);
    }
}

void SoundPlayer::Play() {
    if (!isOpen()) throw EMCIDeviceError(notOpen);
    sound::LoopLock lock(d->session->loop());
    d->ringing = true;
    if (AutoRewind && d->positionMs() == d->lengthMs() && d->decoder->rewind()) {
        d->nextFrame = 0;
        d->running = d->feeding = false;
    }
    d->startRun();
}

std::int32_t SoundPlayer::Position() {
    if (!isOpen()) return 0;
    sound::LoopLock lock(d->session->loop());
    return d->positionMs();
}

std::int32_t SoundPlayer::Length() {
    if (!isOpen()) throw EMCIDeviceError(notOpen);
    sound::LoopLock lock(d->session->loop());
    return d->lengthMs();
}
