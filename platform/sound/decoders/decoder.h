// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace sound {

// One opened sound, decoded to interleaved 32-bit floats. Used from one thread at a time.
class Decoder {
public:
    virtual ~Decoder() = default;
    int rate() const { return m_rate; }
    int channels() const { return m_channels; }
    // The exact length in frames, without an MP3 encoder's delay and padding.
    std::int64_t frames() const { return m_frames; }

    // Fills up to `count` frames; fewer only at the end or where the file is damaged.
    virtual std::int64_t read(float* out, std::int64_t count) = 0;
    virtual bool rewind() = 0;

protected:
    int m_rate = 0;
    int m_channels = 0;
    std::int64_t m_frames = 0;
};

} // namespace sound
