// SPDX-License-Identifier: GPL-3.0-or-later
#include "tmediaplayer.h"

#include "exceptions.h"

#include <fcntl.h>
#include <pulse/pulseaudio.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace {

const char* const notOpen = "No MCI device open";

// The server is asked to mix only this far ahead of what is heard: a replay
// written when the end is heard then follows it after about this much silence.
constexpr pa_usec_t mixAheadUsec = 2 * PA_USEC_PER_MSEC;
// Our own buffer is refilled in large steps: our thread wakes ten times a
// second, and a late wake-up still finds a tenth of a second queued.
constexpr pa_usec_t refillUsec = 100 * PA_USEC_PER_MSEC;
// Decoded a frame's worth at a time: libsndfile's MP3 reader returns nothing for a read
// that meets a damaged frame, so a large read would lose the good sound before it too.
constexpr sf_count_t decodeStep = 1152;

class Locked {
public:
    explicit Locked(pa_threaded_mainloop* loop)
        : m_loop(loop) {
        pa_threaded_mainloop_lock(m_loop);
    }
    ~Locked() { pa_threaded_mainloop_unlock(m_loop); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

[[noreturn]] void fail(const std::string& text) {
    throw EMCIDeviceError(text);
}

std::string pulseText(int error) {
    const char* text = pa_strerror(error);
    return text ? text : "Unknown error code";
}

void wakeContext(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}
void wakeStream(pa_stream*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

} // namespace

// Everything after `loop` is shared with the pulse thread: touch it under the lock.
struct TMediaPlayer::Impl {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    SNDFILE* file = nullptr;
    int rate = 1;
    std::size_t frameBytes = 1;
    sf_count_t frames = 0; // the sound's length
    SF_INFO soundInfo{};   // what the stream is made for

    sf_count_t nextFrame = 0; // next frame to decode
    bool running = false;     // Play put a run of the sound into the stream...
    bool feeding = false;     // ...whose end is not written yet
    std::int64_t written = 0; // bytes written to the stream
    std::int64_t runByte = 0; // where the run begins in the stream
    sf_count_t runFrame = 0;  // and with which frame of the sound
    sf_count_t runHeard = 0;  // furthest frame heard in this run

    // The server's clock, as last reported while our stream was playing. It
    // holds only up to where the stream last ran dry, until the next report.
    bool clockValid = false;
    std::int64_t clockLimit = 0;
    std::int64_t clockReadIndex = 0;
    pa_usec_t clockSinkUsec = 0;
    pa_usec_t clockAt = 0; // on the monotonic clock

    ~Impl();
    void connect();
    void createStream(const std::string& name, const SF_INFO& info);
    void dropStream();
    void feed(std::size_t bytes);
    void startRun();
    sf_count_t heard();
    std::int32_t positionMs();
    std::int32_t lengthMs() const;

    static void onWritable(pa_stream*, std::size_t bytes, void* self) {
        static_cast<Impl*>(self)->feed(bytes);
    }
    static void onTiming(pa_stream* s, void* self);
    static void onUnderflow(pa_stream* s, void* self);
    static void onStarted(pa_stream* s, void*);
};

TMediaPlayer::Impl::~Impl() {
    if (!loop) return;
    {
        Locked lock(loop);
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
    }
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
}

// Called with the lock held. One connection serves every Open; a connection
// lost with its server is replaced.
void TMediaPlayer::Impl::connect() {
    if (context && pa_context_get_state(context) == PA_CONTEXT_READY) return;
    if (context) {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Czasomierzak");
    if (!context) fail("Unknown error code");
    pa_context_set_state_callback(context, wakeContext, loop);
    // No autospawn: a sound server that is not running is reported, not started.
    pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) return;
        if (!PA_CONTEXT_IS_GOOD(state))
            fail("No sound server to play through: " + pulseText(pa_context_errno(context)));
        pa_threaded_mainloop_wait(loop);
    }
}

void TMediaPlayer::Impl::createStream(const std::string& name, const SF_INFO& info) {
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(info.samplerate),
                                static_cast<std::uint8_t>(info.channels)};
    pa_channel_map map;
    if (info.channels > static_cast<int>(PA_CHANNELS_MAX) || !pa_sample_spec_valid(&format) ||
        !pa_channel_map_init_extend(&map, format.channels, PA_CHANNEL_MAP_DEFAULT))
        fail("The sound server cannot play " + name + ": " + pulseText(PA_ERR_NOTSUPPORTED));
    stream = pa_stream_new(context, name.c_str(), &format, &map);
    if (!stream) fail("The sound server cannot play " + name + ": " + pulseText(pa_context_errno(context)));
    pa_stream_set_state_callback(stream, wakeStream, loop);
    pa_stream_set_write_callback(stream, onWritable, this);
    pa_stream_set_latency_update_callback(stream, onTiming, this);
    pa_stream_set_underflow_callback(stream, onUnderflow, this);
    pa_stream_set_started_callback(stream, onStarted, this);

    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(2 * (mixAheadUsec + refillUsec), &format));
    // Run dry, the stream waits in place and starts again on the first frame written.
    attr.prebuf = static_cast<std::uint32_t>(pa_frame_size(&format));
    attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(refillUsec, &format));
    attr.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
    pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr);
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) return;
        if (!PA_STREAM_IS_GOOD(state)) {
            const int error = pa_context_errno(context);
            dropStream();
            fail("The sound server cannot play " + name + ": " + pulseText(error));
        }
        pa_threaded_mainloop_wait(loop);
    }
}

// Waits for the server to remove the stream, so that it is silent on return.
void TMediaPlayer::Impl::dropStream() {
    if (!stream) return;
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream, nullptr, nullptr);
    pa_stream_set_started_callback(stream, nullptr, nullptr);
    if (pa_stream_get_state(stream) == PA_STREAM_READY && pa_stream_disconnect(stream) == 0) {
        while (pa_stream_get_state(stream) == PA_STREAM_READY)
            pa_threaded_mainloop_wait(loop);
    }
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_unref(stream);
    stream = nullptr;
}

// Decodes straight into the server's buffers, as much as it asks for.
void TMediaPlayer::Impl::feed(std::size_t bytes) {
    while (feeding && bytes >= frameBytes) {
        void* data = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || !data) return;
        const sf_count_t want =
            std::min({static_cast<sf_count_t>(size / frameBytes), frames - nextFrame, decodeStep});
        const sf_count_t got = want > 0 ? sf_readf_float(file, static_cast<float*>(data), want) : 0;
        if (got > 0) {
            const std::size_t n = static_cast<std::size_t>(got) * frameBytes;
            pa_stream_write(stream, data, n, nullptr, 0, PA_SEEK_RELATIVE);
            written += static_cast<std::int64_t>(n);
            nextFrame += got;
            bytes -= n;
        } else {
            pa_stream_cancel_write(stream);
        }
        if (got < want) frames = nextFrame; // the decoder gave out early: the sound ends here
        if (nextFrame >= frames) feeding = false;
    }
}

void TMediaPlayer::Impl::startRun() {
    if (feeding || nextFrame >= frames || !stream || pa_stream_get_state(stream) != PA_STREAM_READY) return;
    running = feeding = true;
    runByte = written;
    runFrame = runHeard = nextFrame;
    const std::size_t room = pa_stream_writable_size(stream);
    if (room != static_cast<std::size_t>(-1)) feed(room);
}

void TMediaPlayer::Impl::onTiming(pa_stream* s, void* self) {
    auto* d = static_cast<Impl*>(self);
    const pa_timing_info* t = pa_stream_get_timing_info(s);
    if (!t || !t->playing || t->read_index_corrupt) return;
    d->clockValid = true;
    d->clockLimit = std::numeric_limits<std::int64_t>::max();
    d->clockReadIndex = t->read_index;
    d->clockSinkUsec = t->sink_usec;
    // The report is stamped with the wall clock; moved to the monotonic one at
    // once, a later change of the system time cannot move the position.
    d->clockAt = pa_rtclock_now() - std::min(pa_timeval_age(&t->timestamp), pa_rtclock_now());
}

void TMediaPlayer::Impl::onUnderflow(pa_stream* s, void* self) {
    auto* d = static_cast<Impl*>(self);
    const std::int64_t at = pa_stream_get_underflow_index(s);
    d->clockLimit = at >= 0 ? at : d->written;
}

// After running dry the old clock runs ahead; ask for a new one as soon as it plays.
void TMediaPlayer::Impl::onStarted(pa_stream* s, void*) {
    if (pa_operation* o = pa_stream_update_timing_info(s, nullptr, nullptr)) pa_operation_unref(o);
}

// Frames heard so far: the server's last reported read position, less what it
// still held, plus the time since, capped by what we have written. No round trip.
sf_count_t TMediaPlayer::Impl::heard() {
    if (!running) return nextFrame;
    std::int64_t byte = runByte;
    if (clockValid) {
        const auto since =
            static_cast<std::int64_t>(pa_rtclock_now() - clockAt) - static_cast<std::int64_t>(clockSinkUsec);
        const std::int64_t frame = clockReadIndex / static_cast<std::int64_t>(frameBytes) +
                                   since * rate / std::int64_t{PA_USEC_PER_SEC};
        byte = std::min(frame * static_cast<std::int64_t>(frameBytes), clockLimit);
    }
    byte = std::clamp(byte, runByte, written);
    runHeard = std::max(runHeard, runFrame + (byte - runByte) / static_cast<std::int64_t>(frameBytes));
    return runHeard;
}

std::int32_t TMediaPlayer::Impl::lengthMs() const {
    // Rounded up, so that a position short of the end always reads below it.
    constexpr sf_count_t longest = std::numeric_limits<std::int32_t>::max();
    if (frames / rate >= longest / 1000) return longest; // some 24 days
    return static_cast<std::int32_t>((frames * 1000 + rate - 1) / rate);
}

std::int32_t TMediaPlayer::Impl::positionMs() {
    const sf_count_t at = heard();
    const std::int32_t length = lengthMs();
    if (at >= frames) return length;
    return static_cast<std::int32_t>(std::min<sf_count_t>(at * 1000 / rate, length - 1));
}

TMediaPlayer::TMediaPlayer()
    : d(std::make_unique<Impl>()) {}

TMediaPlayer::~TMediaPlayer() {
    Close();
}

bool TMediaPlayer::isOpen() const {
    return d->file != nullptr;
}

void TMediaPlayer::Loaded() {
    if (AutoOpen) Open();
}

void TMediaPlayer::Open() {
    Close();

    // Opened by us, not by the decoder, so that the reason for a failure is known
    // and a pipe of that name cannot block us.
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) fail("The sound file " + FileName + " was not found");
        fail("The sound file " + FileName + " cannot be opened: " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) fail(FileName + " is a folder, not a sound file");
        if (S_ISREG(st.st_mode)) fail("The sound file " + FileName + " is empty");
        fail(FileName + " is not a sound file");
    }
    SF_INFO info{};
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (!file) // the descriptor is closed by libsndfile, even on failure
        fail("The file " + FileName + " is not a sound file that can be read");
    // A header alone is not a sound: the first frames must decode too.
    std::vector<float> probe(64 * static_cast<std::size_t>(std::max(info.channels, 1)));
    if (info.channels < 1 || info.samplerate < 1 || info.frames < 0 ||
        (info.frames > 0 && sf_readf_float(file, probe.data(), 64) <= 0) || sf_seek(file, 0, SEEK_SET) != 0) {
        sf_close(file);
        fail("The file " + FileName + " is not a sound file that can be read");
    }

    try {
        if (!d->loop) {
            d->loop = pa_threaded_mainloop_new();
            if (!d->loop || pa_threaded_mainloop_start(d->loop) < 0) fail("Unknown error code");
        }
        Locked lock(d->loop);
        d->connect();
        // The stream is made here only to learn that the server takes this sound, then
        // let go: even silent, a stream at this latency keeps the server waking every
        // few milliseconds. Play makes it again.
        d->createStream(FileName, info);
        d->dropStream();
        d->soundInfo = info;
        d->file = file;
        d->rate = info.samplerate;
        d->frameBytes = sizeof(float) * static_cast<std::size_t>(info.channels);
        d->frames = info.frames;
        d->nextFrame = 0;
        d->running = d->feeding = false;
        d->written = 0;
        d->clockValid = false;
    } catch (...) {
        sf_close(file);
        throw;
    }
}

void TMediaPlayer::Close() {
    if (!isOpen()) return;
    {
        Locked lock(d->loop);
        d->running = d->feeding = false;
        d->dropStream();
    }
    sf_close(d->file);
    d->file = nullptr;
}

void TMediaPlayer::Play() {
    if (!isOpen()) fail(notOpen);
    Locked lock(d->loop);
    if (!d->stream) {
        try {
            d->connect();
            d->createStream(FileName, d->soundInfo);
        } catch (const EMCIDeviceError&) {
            return; // a play the server refuses stays silent; nothing reports it
        }
        d->written = 0;
        d->clockValid = false;
    }
    if (AutoRewind && d->positionMs() == d->lengthMs() && sf_seek(d->file, 0, SEEK_SET) == 0) {
        d->nextFrame = 0;
        d->running = d->feeding = false;
    }
    d->startRun();
}

std::int32_t TMediaPlayer::Position() {
    if (!isOpen()) return 0;
    Locked lock(d->loop);
    return d->positionMs();
}

std::int32_t TMediaPlayer::Length() {
    if (!isOpen()) fail(notOpen);
    Locked lock(d->loop);
    return d->lengthMs();
}
