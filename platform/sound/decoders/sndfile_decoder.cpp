// SPDX-License-Identifier: GPL-3.0-or-later
#include "sndfile_decoder.h"

#include <sndfile.h>

namespace sound {

namespace {

// Decodes through libsndfile: openSndfile() checks the format before a decoder takes over the
// SNDFILE, and m_exact stays true, so the frame count from the open stands as the exact length.
class SndfileDecoder final : public Decoder {
public:
    SndfileDecoder(SNDFILE* file, const SF_INFO& info)
        : m_file(file) {
        m_rate = info.samplerate;
        m_channels = info.channels;
        m_frames = info.frames;
    }
    ~SndfileDecoder() override { sf_close(m_file); }
    SndfileDecoder(const SndfileDecoder&) = delete;
    SndfileDecoder& operator=(const SndfileDecoder&) = delete;

    std::int64_t read(float* out, std::int64_t count) override { return sf_readf_float(m_file, out, count); }
    // sf_seek returns the new frame offset, or -1 on failure, so 0 means success.
    bool rewind() override { return sf_seek(m_file, 0, SEEK_SET) == 0; }

private:
    SNDFILE* m_file;
};

} // namespace

std::unique_ptr<Decoder> openSndfile(int fd, bool* mpeg) {
    SF_INFO info{};
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    *mpeg = file && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
    if (!file) return nullptr;
    // `mpeg` stays set on this return, which tells the caller to try the MP3 decoder.
    if (*mpeg || info.channels < 1 || info.samplerate < 1 || info.frames < 0) {
        sf_close(file);
        return nullptr;
    }
    return std::make_unique<SndfileDecoder>(file, info);
}

} // namespace sound
