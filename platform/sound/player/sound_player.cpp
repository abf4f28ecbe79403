// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound_player.h"

#include "exceptions.h"

#include <algorithm>
#include <limits>

namespace {

const char* const notOpen = "No MCI device open";

} // namespace

// The sound and how far it has been played. Everything but `output`, `openFile` and
// `makeOutput` is shared with the output's thread: touch it with the output's lock held.
struct SoundPlayer::Impl final : sound::OutputListener {
    explicit Impl(sound::Stack stack)
        : openFile(std::move(stack.open))
        , makeOutput(std::move(stack.output)) {}

    sound::DecoderOpener openFile;
    sound::OutputFactory makeOutput;
    std::unique_ptr<sound::Output> output; // from the first Open on
    std::unique_ptr<sound::Decoder> decoder;
    std::string name;
    sound::Format format{};
    std::int64_t frames = 0;  // the sound's length...
    bool framesExact = false; // ...exact, or a guess that decoding to the end or a count corrects

    std::int64_t nextFrame = 0; // next frame to decode
    bool ringing = false;       // Play was called since the sound was opened
    bool running = false;       // Play put a run of the sound into the stream...
    bool feeding = false;       // ...whose end is not written yet
    std::int64_t runStart = 0;  // where the run begins in the stream
    std::int64_t runFrame = 0;  // and with which frame of the sound
    std::int64_t runHeard = 0;  // furthest frame heard in this run
    bool remakePending = false; // a refused stream is made again when the output's retry comes

    // All with the lock held.
    void startRun();
    void restartRun();
    bool ensureStream();
    void cancelRemake();
    void learnLength();
    // Whether `frame` is past the end; a guessed end is never taken for reached.
    bool ended(std::int64_t frame) const { return framesExact && frame >= frames; }
    std::int64_t heard();
    std::int32_t positionMs();
    std::int32_t lengthMs();

    // The output's calls, lock held.
    void connected() override;
    void lost() override;
    std::int64_t fill(float* data, std::int64_t count) override;
    void streamFailed() override;
    void retry() override;
};

// Lock held. A stream lives from the first Play to Close, or until its connection goes.
bool SoundPlayer::Impl::ensureStream() {
    if (output->hasStream() && output->streamFailed()) output->closeStream();
    if (!output->hasStream()) {
        if (!output->ready()) return false;
        output->openStream(name, format);
    }
    return true;
}

// Lock held.
void SoundPlayer::Impl::startRun() {
    if (feeding || ended(nextFrame)) return;
    running = feeding = true;
    runFrame = runHeard = nextFrame;
    runStart = ensureStream() ? output->written() : 0;
    if (!output->hasStream()) return; // no connection: the next one starts the run again
    // A stream refused on the spot is made again later, as one refused once it was sent.
    if (output->streamFailed())
        streamFailed();
    else
        output->feed();
}

// Lock held. The alarm goes on from the start of the sound, on a new stream.
void SoundPlayer::Impl::restartRun() {
    output->closeStream();
    running = feeding = false;
    if (!decoder->rewind()) return;
    nextFrame = 0;
    startRun();
}

// Lock held.
void SoundPlayer::Impl::cancelRemake() {
    if (remakePending) output->cancelRetry();
    remakePending = false;
}

// An alarm that was cut off by a lost connection is heard again.
void SoundPlayer::Impl::connected() {
    if (decoder && ringing && running && !ended(heard())) restartRun();
}

void SoundPlayer::Impl::lost() {
    if (running) heard(); // what was heard so far stays the position until the server is back
    output->closeStream();
    cancelRemake(); // the new connection starts the alarm again
}

// A server that has just come up may refuse a stream while its devices are still being
// set up (PipeWire's PulseAudio service says "Input/Output error" then): an alarm is not
// left silent on it, but tried again a little later.
void SoundPlayer::Impl::streamFailed() {
    if (!ringing || remakePending) return;
    remakePending = true;
    output->retryLater(remakeDelay);
}

void SoundPlayer::Impl::retry() {
    remakePending = false;
    if (decoder && ringing && running && output->hasStream() && output->streamFailed() && output->ready())
        restartRun();
}

// Lock held. A length still being counted is taken once the count is done.
void SoundPlayer::Impl::learnLength() {
    if (framesExact || !decoder || !decoder->exact()) return;
    frames = std::max(decoder->frames(), nextFrame);
    framesExact = true;
}

// Decodes straight into the output's buffer. Until the length is exact, the sound is
// decoded to wherever it ends.
std::int64_t SoundPlayer::Impl::fill(float* data, std::int64_t count) {
    if (!feeding || !decoder) return 0;
    learnLength();
    const std::int64_t want = framesExact ? std::min(count, frames - nextFrame) : count;
    const std::int64_t got = want > 0 ? std::max<std::int64_t>(decoder->read(data, want), 0) : 0;
    nextFrame += got;
    if (got < want) { // the decoder gave out: the sound ends here
        frames = nextFrame;
        framesExact = true;
    }
    if (ended(nextFrame)) feeding = false;
    return got;
}

// Lock held. Frames heard so far, never fewer than before in this run.
std::int64_t SoundPlayer::Impl::heard() {
    if (!running) return nextFrame;
    if (output->hasStream()) {
        if (!feeding && output->endsSoon()) return runHeard = frames;
        const std::int64_t at = std::clamp(output->heard(), runStart, output->written());
        runHeard = std::max(runHeard, runFrame + (at - runStart));
    }
    return runHeard;
}

std::int32_t SoundPlayer::Impl::lengthMs() {
    // Rounded up, so that a position short of the end always reads below it.
    learnLength();
    constexpr std::int64_t longest = std::numeric_limits<std::int32_t>::max();
    const std::int64_t rate = format.rate;
    if (frames / rate >= longest / 1000) return longest; // some 24 days
    return static_cast<std::int32_t>((frames * 1000 + rate - 1) / rate);
}

std::int32_t SoundPlayer::Impl::positionMs() {
    const std::int64_t at = heard();
    const std::int32_t length = lengthMs();
    if (ended(at)) return length;
    return static_cast<std::int32_t>(std::min<std::int64_t>(at * 1000 / format.rate, length - 1));
}

SoundPlayer::SoundPlayer(sound::Stack stack)
    : d(std::make_unique<Impl>(std::move(stack))) {}

SoundPlayer::~SoundPlayer() {
    Close();
    d->output.reset();
}

bool SoundPlayer::isOpen() const {
    if (!d->output) return false;
    sound::OutputLock lock(*d->output);
    return d->decoder != nullptr;
}

void SoundPlayer::Loaded() {
    if (AutoOpen) Open();
}

void SoundPlayer::Open() {
    Close();
    auto decoder = d->openFile(FileName);
    const sound::Format format{decoder->rate(), decoder->channels()};
    if (!d->output) d->output = d->makeOutput(*d);
    if (const std::string why = d->output->refusal(format); !why.empty())
        throw EMCIDeviceError("The sound server cannot play " + FileName + ": " + why);
    try {
        d->output->awaitFirstConnection(firstConnection);
    } catch (...) {
        d->output.reset(); // the next Open starts afresh, and waits again
        throw;
    }
    sound::OutputLock lock(*d->output);
    d->name = FileName;
    d->format = format;
    d->frames = decoder->frames();
    d->framesExact = decoder->exact();
    d->nextFrame = 0;
    d->ringing = d->running = d->feeding = false;
    d->decoder = std::move(decoder);
}

void SoundPlayer::Close() {
    if (!isOpen()) return;
    std::unique_ptr<sound::Decoder> decoder; // freed after the lock
    {
        sound::OutputLock lock(*d->output);
        d->output->closeStream();
        d->cancelRemake();
        d->ringing = d->running = d->feeding = false;
        decoder = std::move(d->decoder);
    }
}

void SoundPlayer::Play() {
    if (!isOpen()) throw EMCIDeviceError(notOpen);
    sound::OutputLock lock(*d->output);
    d->ringing = true;
    if (AutoRewind && d->positionMs() == d->lengthMs() && d->decoder->rewind()) {
        d->nextFrame = 0;
        d->running = d->feeding = false;
    }
    d->startRun();
}

std::int32_t SoundPlayer::Position() {
    if (!isOpen()) return 0;
    sound::OutputLock lock(*d->output);
    return d->positionMs();
}

std::int32_t SoundPlayer::Length() {
    if (!isOpen()) throw EMCIDeviceError(notOpen);
    sound::OutputLock lock(*d->output);
    return d->lengthMs();
}
