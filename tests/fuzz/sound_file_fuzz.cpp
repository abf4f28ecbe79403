// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes given as the alarm's sound file either fail to open with EMCIDeviceError or open
// and play as the player plays them: read to the end in the sizes an output asks for, rewound
// and played again, the length asked for before every read. Nothing may crash, leak or read
// outside a buffer, and the replay must be as long as the first play, though the output asks
// for other sizes. Its samples are not compared: libmpg123 decodes some damaged frames from
// memory it never set, so a damaged MP3 sounds a little different each time (the policy table
// compares the replays of whole files).
//
// The input's last byte chooses how it is played: the sizes of the reads of each play, and, at
// 0xFF, a long file (the rest repeated past 1 MiB), whose MP3 length is counted on the decoder's
// thread while it plays; rare, as such a file costs many times as much. The rest is the
// file: a memfd opened by its /proc name as the player opens a name, so nothing is left behind.
#include "exceptions.h"
#include "sound_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Past the size that the MP3 decoder counts at once: a longer file is counted in the background.
constexpr std::size_t longFileBytes = (1u << 20) + 1;

// The work an input may cost: each play stops after this many samples (some 6 s of 44.1 kHz
// stereo), so that a header that declares hours, or a stream that never ends, still plays fast.
constexpr std::int64_t samplesPerPlay = 1 << 19;

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The file in memory; -1 when it cannot be made.
int makeFile(const std::uint8_t* data, std::size_t size, bool longFile) {
    const int fd = ::memfd_create("sound", MFD_CLOEXEC);
    if (fd < 0) return -1;
    bool written = true;
    if (longFile && size > 0) {
        std::vector<std::uint8_t> copies(longFileBytes + size - 1);
        for (std::size_t at = 0; at + size <= copies.size(); at += size)
            std::memcpy(copies.data() + at, data, size);
        copies.resize(copies.size() - copies.size() % size);
        written = writeAll(fd, copies.data(), copies.size());
    } else {
        written = writeAll(fd, data, size);
    }
    if (!written) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The player's view of the length: what Open read, until the decoder counted it or the sound
// gave out (SoundPlayer::Impl::learnLength and fill).
struct Length {
    std::int64_t frames;
    bool exact;
    std::int64_t seen = -1; // the exact length once the decoder told it: it never changes after
};

void learnLength(const sound::Decoder& decoder, Length& length, std::int64_t at) {
    if (decoder.exact()) {
        if (length.seen < 0) length.seen = decoder.frames();
        if (decoder.frames() != length.seen) std::abort(); // an exact length that moved
    }
    if (length.exact || !decoder.exact()) return;
    length.frames = std::max(decoder.frames(), at);
    length.exact = true;
}

// One play from the first frame, `chunk` frames a read; returns the frames played.
std::int64_t play(sound::Decoder& decoder, Length& length, std::int64_t chunk) {
    const auto channels = static_cast<std::int64_t>(decoder.channels());
    const std::int64_t most = std::max<std::int64_t>(samplesPerPlay / channels, 1);
    static std::vector<float> out;
    out.assign(static_cast<std::size_t>(chunk * channels), 0.0f);
    std::int64_t at = 0;
    while (at < most) {
        learnLength(decoder, length, at);
        const std::int64_t want = std::min({chunk, most - at, length.exact ? length.frames - at : chunk});
        if (want <= 0) break;
        const std::int64_t got = decoder.read(out.data(), want);
        if (got < 0 || got > want) std::abort(); // more than asked for, or a failure not told as an end
        at += got;
        if (got < want) { // the sound ends here
            length.frames = at;
            length.exact = true;
        }
    }
    return at;
}

void playTwice(sound::Decoder& decoder, std::uint8_t options) {
    if (decoder.rate() < 1 || decoder.channels() < 1 || decoder.frames() < 0) std::abort();
    Length length{decoder.frames(), decoder.exact()};
    // An output asks for a little or a lot at a time: from 1 to 4096 frames.
    static const std::int64_t chunks[] = {1, 7, 64, 441, 1000, 1024, 2048, 4096};
    const std::int64_t played = play(decoder, length, chunks[options & 7]);
    if (!decoder.rewind()) return; // the player does not replay then
    const std::int64_t replayed = play(decoder, length, chunks[(options >> 3) & 7]);
    // As far as the first play went, or as the length learnt since allows.
    if (replayed != (length.exact ? std::min(played, length.frames) : played)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t options = data[size - 1];
    const int fd = makeFile(data, size - 1, options == 0xFF);
    if (fd < 0) return 0;
    std::unique_ptr<sound::Decoder> decoder;
    try {
        decoder = sound::openSoundFile("/proc/self/fd/" + std::to_string(fd));
    } catch (const EMCIDeviceError&) {
        // not a sound that plays: the reason is all the player has to show
    }
    ::close(fd); // an opened decoder reads through a descriptor of its own
    if (decoder) playTwice(*decoder, options);
    return 0;
}
