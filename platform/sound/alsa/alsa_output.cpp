// SPDX-License-Identifier: GPL-3.0-or-later
#include "alsa_output.h"

#include "cadence.h"
#include "playback_clock.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace sound {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Written this close to its end, what follows no longer joins on. The replay is asked for as the
// device comes down to half its buffer, where the thread refills it mid-sound too: the thread has
// as long to write the next copy as to refill, however late a busy machine wakes it. With the
// server output's 25 ms alone, a replay whose thread woke late left 100-600 ms of silence.
constexpr std::int64_t joinLeadUsec = duration_cast<microseconds>(alsa::bufferTime / 2).count();

std::int64_t nowUsec() {
    return duration_cast<microseconds>(Clock::now().time_since_epoch()).count();
}

bool sameFormat(const Format& a, const Format& b) {
    return a.rate == b.rate && a.channels == b.channels;
}

// Opens without waiting on a device that is busy.
int openDefault(snd_pcm_t** pcm) {
    return snd_pcm_open(pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
}

// Float frames at the sound's own rate and channels (`default` converts what its device does
// not take), bufferTime of them held, playing from the first frame written.
int configure(snd_pcm_t* pcm, const Format& format) {
    const auto latency = static_cast<unsigned>(duration_cast<microseconds>(alsa::bufferTime).count());
    int error = snd_pcm_set_params(pcm, SND_PCM_FORMAT_FLOAT, SND_PCM_ACCESS_RW_INTERLEAVED,
                                   static_cast<unsigned>(format.channels), static_cast<unsigned>(format.rate),
                                   1, latency);
    if (error < 0) return error;
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if ((error = snd_pcm_sw_params_current(pcm, sw)) < 0) return error;
    snd_pcm_sw_params_set_start_threshold(pcm, sw, 1);
    return snd_pcm_sw_params(pcm, sw);
}

class AlsaOutput final : public Output {
public:
    explicit AlsaOutput(OutputListener& listener)
        : m_listener(listener)
        , m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (m_wakeFd < 0) throw EMCIDeviceError("Unknown error code");
        m_thread = std::thread([this] { run(); });
    }

    ~AlsaOutput() override {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        wake();
        m_thread.join(); // it drops the device on its way out
        close(m_wakeFd);
    }

    void awaitFirstConnection(milliseconds limit) override {
        std::unique_lock lock(m_mutex);
        m_firstTry.wait_until(lock, m_made + limit, [this] { return m_everReady || m_firstError != 0; });
        if (m_everReady) return;
        if (m_firstError != 0)
            throw NothingToConnectTo("No sound device to play through: " +
                                     std::string(snd_strerror(m_firstError)));
        throw EMCIDeviceError("The sound device does not answer");
    }
    void lock() override { m_mutex.lock(); }
    void unlock() override { m_mutex.unlock(); }
    std::string refusal(const Format& format) const override {
        if (format.channels < 1 || format.channels > 32 || format.rate < 1) return snd_strerror(-EINVAL);
        return {};
    }

    // The rest with the lock held.
    bool ready() const override { return m_ready; }
    void openStream(const std::string&, const Format& format) override {
        m_stream.emplace(++m_streams, format);
        wake();
    }
    void closeStream() override {
        if (!m_stream) return;
        m_stream.reset();
        wake();
    }
    bool hasStream() const override { return m_stream.has_value(); }
    bool streamFailed() const override { return m_stream && m_stream->failed; }
    void feed() override {
        if (!m_stream) return;
        m_stream->dry = false;
        // A replay joins on only if written before the device runs dry: here at once when the
        // device is free (writes that do not wait), not after a wake-up of the thread that a busy
        // machine may delay. What needs more is the thread's.
        if (!m_deviceBusy) refill(nullptr);
        wake();
    }
    std::int64_t written() const override { return m_stream ? m_stream->clock.writtenBytes() : 0; }
    std::int64_t heard() override { return m_stream ? m_stream->clock.heard(nowUsec()) : 0; }
    bool endsSoon() override { return m_stream && m_stream->clock.endsWithin(joinLeadUsec, nowUsec()); }
    void retryLater(milliseconds delay) override {
        m_retryAt = Clock::now() + delay;
        wake();
    }
    void cancelRetry() override { m_retryAt.reset(); }

private:
    // What the player wants played; its clock counts frames.
    struct Stream {
        Stream(unsigned streamId, const Format& streamFormat)
            : id(streamId)
            , format(streamFormat)
            , clock(streamFormat.rate) {}
        unsigned id;
        Format format;
        PlaybackClock clock;
        bool failed = false; // the device would not take its format
        bool dry = false;    // the player had nothing for it: no refill until feed()
    };
    using Lock = std::unique_lock<std::mutex>;

    void wake() {
        const std::uint64_t one = 1;
        if (write(m_wakeFd, &one, sizeof one) < 0) {
            // Full: the thread has a wake-up coming already.
        }
    }

    // The thread: the lock is held but around every call into ALSA, which may take a while
    // (a device that opens slowly, a suspended one that resumes).
    void run() {
        pthread_setname_np(pthread_self(), "alsa-output"); // as the benchmarks count its wake-ups
        Lock lock(m_mutex);
        while (!m_quit) {
            settle(lock);
            refill(&lock);
            waitForWork(lock);
        }
        lock.unlock();
        closeDevice();
    }

    // Runs `call` on the device without the lock, the device marked as the thread's meanwhile:
    // feed() then leaves it alone. Thread only.
    template <class Call> auto unlocked(Lock& lock, Call call) {
        m_deviceBusy = true;
        lock.unlock();
        const auto result = call();
        lock.lock();
        m_deviceBusy = false;
        return result;
    }

    // Brings the device in line with the stream wanted: dropped at once when the stream went or
    // another took its place, opened for a new one, tried again while it is lost.
    void settle(Lock& lock) {
        if (m_pcm && (!m_stream || m_stream->id != m_pcmStream)) {
            const std::optional<Stream> next = m_stream;
            const bool reuse = unlocked(lock, [&] {
                snd_pcm_drop(m_pcm); // silent at once
                const bool same =
                    next && sameFormat(next->format, m_pcmFormat) && snd_pcm_prepare(m_pcm) == 0;
                if (!same) closeDevice();
                m_pending.clear();
                m_pendingAt = 0;
                return same;
            });
            m_pcmStream = reuse ? next->id : 0;
        }
        if (m_stream && !m_stream->failed && !m_pcm && m_ready) {
            const Stream wanted = *m_stream;
            bool refused = false;
            const int error = unlocked(lock, [&] {
                int e = openDefault(&m_pcm);
                refused = e == 0 && (e = configure(m_pcm, wanted.format)) < 0;
                if (e < 0) closeDevice();
                return e;
            });
            if (error == 0) {
                m_pcmStream = wanted.id;
                m_pcmFormat = wanted.format;
            } else if (!refused) {
                deviceLost();
            } else if (m_stream && m_stream->id == wanted.id) {
                m_stream->failed = true;
                m_listener.streamFailed();
            }
        }
        if (!m_ready && Clock::now() >= m_probeAt) probe(lock);
    }

    // Whether the device opens: the first time for awaitFirstConnection, later to find it back.
    void probe(Lock& lock) {
        lock.unlock();
        snd_pcm_t* pcm = nullptr;
        const int error = openDefault(&pcm);
        if (error == 0) snd_pcm_close(pcm);
        lock.lock();
        if (error == 0) {
            m_ready = m_everReady = true;
            m_firstTry.notify_all();
            m_listener.connected();
            return;
        }
        if (!m_everReady && m_firstError == 0) {
            m_firstError = error;
            m_firstTry.notify_all();
        }
        m_probeAt = Clock::now() + alsa::retryPeriod;
    }

    // Lock held, the device closed: the stream is dead, and the device is tried again later.
    void deviceLost() {
        m_ready = false;
        m_pcmStream = 0;
        m_probeAt = Clock::now() + alsa::retryPeriod;
        m_listener.lost();
        m_stream.reset(); // whatever the player did
    }

    bool playsWanted() const { return m_pcm && m_stream && m_stream->id == m_pcmStream && !m_stream->failed; }

    // Writes what the device has room for, decoded under the lock: on the thread (written without
    // the lock), or from feed() (lock null: written with it, and only what goes without a hitch).
    void refill(Lock* lock) {
        auto onDevice = [&](auto call) { return lock ? unlocked(*lock, call) : call(); };
        const auto channels = static_cast<std::size_t>(m_pcmFormat.channels);
        while (playsWanted()) {
            if (m_pendingAt == m_pending.size()) {
                if (m_stream->dry) return;
                const snd_pcm_sframes_t room = onDevice([&] { return snd_pcm_avail_update(m_pcm); });
                if (room < 0) {
                    if (!lock || !recover(*lock, static_cast<int>(room))) return;
                    continue;
                }
                if (room == 0 || !playsWanted()) return;
                m_pending.resize(static_cast<std::size_t>(room) * channels);
                const std::int64_t got = m_listener.fill(m_pending.data(), room);
                m_pending.resize(static_cast<std::size_t>(std::max<std::int64_t>(got, 0)) * channels);
                m_pendingAt = 0;
                if (got <= 0) {
                    m_stream->dry = true;
                    return;
                }
                m_stream->clock.written(got, nowUsec());
            }
            const auto frames = static_cast<snd_pcm_uframes_t>((m_pending.size() - m_pendingAt) / channels);
            snd_pcm_sframes_t delay = 0;
            bool timed = false;
            bool playing = false;
            const snd_pcm_sframes_t done = onDevice([&] {
                const snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, m_pending.data() + m_pendingAt, frames);
                timed = n >= 0 && snd_pcm_delay(m_pcm, &delay) == 0;
                playing = snd_pcm_state(m_pcm) == SND_PCM_STATE_RUNNING;
                return n;
            });
            if (done == -EAGAIN) return;
            if (done < 0) {
                if (!lock || !recover(*lock, static_cast<int>(done))) return;
                continue;
            }
            m_pendingAt += static_cast<std::size_t>(done) * channels;
            if (!playsWanted()) return;
            // What the device holds (delay) is still to be heard of all it was given.
            const auto given = m_stream->clock.writtenBytes() -
                               static_cast<std::int64_t>((m_pending.size() - m_pendingAt) / channels);
            if (timed) {
                const auto queued =
                    microseconds(static_cast<std::int64_t>(delay) * 1'000'000 / m_pcmFormat.rate);
                m_stream->clock.timing({given, queued.count(), nowUsec(), playing});
                m_refillAt =
                    Clock::now() + std::max<microseconds>(queued - alsa::bufferTime / 2, milliseconds(10));
            }
            if (m_pendingAt < m_pending.size()) return; // full: the rest when there is room
        }
    }

    // After an underrun (what was written has all been heard) or a suspend the device plays on;
    // else it is gone.
    bool recover(Lock& lock, int error) {
        if (error == -EPIPE && m_stream) m_stream->clock.underflow();
        const int result = unlocked(lock, [&] {
            const int r = snd_pcm_recover(m_pcm, error, 1);
            if (r < 0) closeDevice();
            return r;
        });
        if (result < 0) deviceLost();
        return result == 0;
    }

    // Sleeps until half of what the device holds has played, the player asks for something, or a
    // retry falls due. The device's own descriptors are not polled: the PulseAudio plugin's signal at
    // every request of its server, four times a second and more, whatever avail_min says, and after
    // running dry they did not always signal at all; the clock of what the device holds says it all.
    void waitForWork(Lock& lock) {
        std::optional<Clock::time_point> until = m_retryAt;
        if (!m_ready) until = std::min(until.value_or(m_probeAt), m_probeAt);
        if (playsWanted() && (!m_stream->dry || m_pendingAt < m_pending.size()))
            until = std::min(until.value_or(Clock::time_point::max()),
                             std::max(m_refillAt, Clock::now() + milliseconds(10)));
        int timeout = -1;
        if (until)
            timeout = static_cast<int>(std::clamp<std::int64_t>(
                (duration_cast<microseconds>(*until - Clock::now()).count() + 999) / 1000, 0, 60'000));
        pollfd wakeUp{m_wakeFd, POLLIN, 0};
        lock.unlock();
        std::uint64_t wakes = 0;
        if (poll(&wakeUp, 1, timeout) > 0 && read(m_wakeFd, &wakes, sizeof wakes) < 0) {
            // Read by nobody else: nothing to do.
        }
        lock.lock();
        if (m_retryAt && Clock::now() >= *m_retryAt) {
            m_retryAt.reset();
            m_listener.retry();
        }
    }

    void closeDevice() { // the thread's, no lock needed
        if (m_pcm) snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }

    OutputListener& m_listener;
    const Clock::time_point m_made = Clock::now();
    std::mutex m_mutex;
    std::condition_variable m_firstTry;
    // Shared with the thread: under the lock.
    bool m_quit = false;
    bool m_ready = false;                 // the device opened at its last try
    bool m_everReady = false;             // ...at some try
    int m_firstError = 0;                 // why the first try failed
    Clock::time_point m_probeAt = m_made; // while not ready: when the device is next tried
    unsigned m_streams = 0;
    std::optional<Stream> m_stream;
    std::optional<Clock::time_point> m_retryAt;
    bool m_deviceBusy = false; // the thread works on the device without the lock
    // The thread's, and feed()'s while the device is not busy.
    snd_pcm_t* m_pcm = nullptr;
    unsigned m_pcmStream = 0; // the stream the device plays; 0 for none
    Format m_pcmFormat{};
    std::vector<float> m_pending; // decoded and counted as written, not yet taken by the device
    std::size_t m_pendingAt = 0;
    Clock::time_point m_refillAt; // when half of what the device holds has been played
    const int m_wakeFd;
    std::thread m_thread; // last: it starts once everything above is made
};

} // namespace

std::unique_ptr<Output> alsaOutput(OutputListener& listener) {
    return std::make_unique<AlsaOutput>(listener);
}

} // namespace sound
