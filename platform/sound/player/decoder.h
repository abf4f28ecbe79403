// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>

namespace sound {

// One opened sound, decoded to interleaved 32-bit floats. Used from one thread at a time.
class Decoder {
public:
    virtual ~Decoder() = default;
    int rate() const { return m_rate; }
    int channels() const { return m_channels; }
    // The length in frames, without an MP3 encoder's delay and padding: exact(), or a guess
    // from the file's size until then.
    std::int64_t frames() const {
        const std::int64_t counted = m_counted.load(std::memory_order_acquire);
        return counted > 0 ? counted : m_frames;
    }
    // Whether frames() is the exact length. An MP3 whose header does not tell it, and too long
    // to count before the window shows, is counted on a thread of the decoder's own; until that
    // is done (or if it fails) only decoding to the end tells. Any thread may ask.
    bool exact() const { return m_exact || m_counted.load(std::memory_order_acquire) > 0; }

    // Fills up to `count` frames; fewer only at the end or where the file is damaged.
    virtual std::int64_t read(float* out, std::int64_t count) = 0;
    virtual bool rewind() = 0;

protected:
    int m_rate = 0;
    int m_channels = 0;
    std::int64_t m_frames = 0;
    bool m_exact = true;                    // m_frames is the exact length
    std::atomic<std::int64_t> m_counted{0}; // the exact length, once counted
};

} // namespace sound
