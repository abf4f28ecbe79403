// SPDX-License-Identifier: GPL-3.0-or-later
#include "mp3_decoder.h"

#include <mpg123.h>

#include <unistd.h>

#include <cstring>

namespace sound {

namespace {

class Mp3Decoder final : public Decoder {
public:
    Mp3Decoder(mpg123_handle* handle, int fd, long rate, int channels, off_t frames)
        : m_handle(handle)
        , m_fd(fd) {
        m_rate = static_cast<int>(rate);
        m_channels = channels;
        m_frames = frames;
    }
    ~Mp3Decoder() override {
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

    bool rewind() override { return mpg123_seek(m_handle, 0, SEEK_SET) == 0; }

private:
    mpg123_handle* m_handle;
    int m_fd;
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
    Handle handle{nullptr, fd};
    static const bool ready = mpg123_init() == MPG123_OK; // a no-op since 1.27; needed before
    if (!ready) return nullptr;
    handle.h = mpg123_new(nullptr, nullptr);
    if (!handle.h) return nullptr;
    mpg123_param(handle.h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_FORCE_FLOAT | MPG123_QUIET, 0.0);
    mpg123_format_none(handle.h);
    const long* rates = nullptr;
    std::size_t count = 0;
    mpg123_rates(&rates, &count);
    for (std::size_t i = 0; i < count; ++i)
        mpg123_format(handle.h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open_fd(handle.h, fd) != MPG123_OK) return nullptr;
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    // Scanning reads every frame header: the length is counted, never estimated from the first frame.
    if (mpg123_scan(handle.h) != MPG123_OK ||
        mpg123_getformat(handle.h, &rate, &channels, &encoding) != MPG123_OK) {
        mpg123_close(handle.h);
        return nullptr;
    }
    const off_t frames = mpg123_length(handle.h);
    if (frames <= 0 || rate < 1 || channels < 1) {
        mpg123_close(handle.h);
        return nullptr;
    }
    auto decoder = std::make_unique<Mp3Decoder>(handle.h, fd, rate, channels, frames);
    handle.h = nullptr;
    handle.fd = -1;
    return decoder;
}

} // namespace sound
