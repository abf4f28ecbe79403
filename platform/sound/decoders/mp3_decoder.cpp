// SPDX-License-Identifier: GPL-3.0-or-later
#include "mp3_decoder.h"

#include <mpg123.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace sound {

namespace {

// Files up to this size are counted at once: a few milliseconds. Longer ones are counted on
// a thread of their own, and the window does not wait for them (100 MB take about a second).
constexpr off_t countAtOnceBytes = 1 << 20;

// A new handle that decodes to 32-bit floats at any rate, gapless; null when libmpg123 cannot.
mpg123_handle* newHandle() {
    static const bool ready = mpg123_init() == MPG123_OK; // a no-op since 1.27; needed before
    if (!ready) return nullptr;
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    if (!h) return nullptr;
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_FORCE_FLOAT | MPG123_QUIET, 0.0);
    mpg123_format_none(h);
    const long* rates = nullptr;
    std::size_t count = 0;
    mpg123_rates(&rates, &count);
    for (std::size_t i = 0; i < count; ++i)
        mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    return h;
}

// The counting thread's reading of the file: pread at an offset of its own, so the decoding
// handle's offset on the same descriptor is never moved, and a stop asked for ends the count
// at its next read.
struct CountingReader {
    int fd;
    off_t size;
    const std::atomic<bool>* stop;
    off_t at = 0;

    static mpg123_ssize_t read(void* self, void* buffer, std::size_t bytes) {
        auto* r = static_cast<CountingReader*>(self);
        if (r->stop->load(std::memory_order_relaxed)) return -1;
        const ssize_t got = ::pread(r->fd, buffer, bytes, r->at);
        if (got > 0) r->at += got;
        return got;
    }
    static off_t seek(void* self, off_t offset, int whence) {
        auto* r = static_cast<CountingReader*>(self);
        const off_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? r->at + offset : r->size + offset;
        if (to < 0) return -1;
        return r->at = to;
    }
};

// Reads every frame header of the file to the end: the length is counted, never estimated.
off_t countFrames(mpg123_handle* h) {
    return mpg123_scan(h) == MPG123_OK ? mpg123_length(h) : 0;
}

class Mp3Decoder final : public Decoder {
public:
    Mp3Decoder(mpg123_handle* handle, int fd, long rate, int channels, off_t frames, bool exact)
        : m_handle(handle)
        , m_fd(fd) {
        m_rate = static_cast<int>(rate);
        m_channels = channels;
        m_frames = frames;
        m_exact = exact;
        if (!exact) m_counter = std::thread([this] { count(); });
    }
    ~Mp3Decoder() override {
        if (m_counter.joinable()) {
            m_stopCounting = true;
            m_counter.join();
        }
        mpg123_close(m_handle);
        mpg123_delete(m_handle);
        ::close(m_fd);
    }
    Mp3Decoder(const Mp3Decoder&) = delete;
    Mp3Decoder& operator=(const Mp3Decoder&) = delete;

    std::int64_t read(float* out, std::int64_t count) override {
        const std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(m_channels);
        auto* bytes = reinterpret_cast<unsigned char*>(out);
        std::size_t want = static_cast<std::size_t>(count) * frameBytes;
        std::size_t got = 0;
        while (got < want) {
            std::size_t done = 0;
            const int result = mpg123_read(m_handle, bytes + got, want - got, &done);
            got += done;
            // A later frame at another rate or channel count cannot join this stream: the sound ends there.
            if (result == MPG123_NEW_FORMAT && got == 0 && done == 0) continue;
            if (result != MPG123_OK) break;
        }
        return static_cast<std::int64_t>(got / frameBytes);
    }

    // The stream opened afresh, not sought: in a stream whose later frames changed the rate a seek
    // to the start lands elsewhere, or plays the start again without the encoder's delay dropped.
    bool rewind() override {
        mpg123_close(m_handle);
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        return ::lseek(m_fd, 0, SEEK_SET) == 0 && mpg123_open_fd(m_handle, m_fd) == MPG123_OK &&
               mpg123_getformat(m_handle, &rate, &channels, &encoding) == MPG123_OK && rate == m_rate &&
               channels == m_channels;
    }

private:
    // The counting thread: a handle of its own over the same descriptor.
    void count() {
        struct stat st {};
        CountingReader reader{m_fd, ::fstat(m_fd, &st) == 0 ? st.st_size : 0, &m_stopCounting};
        mpg123_handle* h = newHandle();
        if (!h) return;
        if (mpg123_replace_reader_handle(h, CountingReader::read, CountingReader::seek, nullptr) ==
                MPG123_OK &&
            mpg123_open_handle(h, &reader) == MPG123_OK) {
            const off_t frames = countFrames(h);
            if (frames > 0 && !m_stopCounting) m_counted.store(frames, std::memory_order_release);
            mpg123_close(h);
        }
        mpg123_delete(h);
    }

    mpg123_handle* m_handle;
    int m_fd;
    std::atomic<bool> m_stopCounting{false};
    std::thread m_counter; // last: it reads the members above
};

// Until the decoder owns them.
struct Handle {
    mpg123_handle* h;
    int fd;
    ~Handle() {
        if (h) mpg123_delete(h);
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

std::unique_ptr<Decoder> openMp3(int fd) {
    Handle handle{newHandle(), fd};
    if (!handle.h) return nullptr;
    if (mpg123_open_fd(handle.h, fd) != MPG123_OK) return nullptr;
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(handle.h, &rate, &channels, &encoding) != MPG123_OK || rate < 1 || channels < 1) {
        mpg123_close(handle.h);
        return nullptr;
    }
    // The frames are counted, at once for a short file, in the background for a long one, which
    // meanwhile goes by what a Xing or Info header says or else by an estimate from the file's size.
    struct stat st {};
    const bool longFile = ::fstat(fd, &st) == 0 && st.st_size > countAtOnceBytes;
    off_t frames = longFile ? mpg123_length(handle.h) : countFrames(handle.h);
    bool exact = !longFile;
    if (frames <= 0 && !exact) { // no estimate to go by: counted now after all
        frames = countFrames(handle.h);
        exact = true;
    }
    if (frames <= 0) {
        mpg123_close(handle.h);
        return nullptr;
    }
    auto decoder = std::make_unique<Mp3Decoder>(handle.h, fd, rate, channels, frames, exact);
    handle.h = nullptr;
    handle.fd = -1;
    return decoder;
}

} // namespace sound
