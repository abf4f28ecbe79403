// SPDX-License-Identifier: GPL-3.0-or-later
// A long MP3 whose header does not tell its length: opened at once, its exact length counted
// behind the player's back, and no end reported before it is known.
#include "scripted_output.h"
#include "sound_file.h"
#include "sound_player.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

std::vector<unsigned char> bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Bytes of the MPEG-1 layer III frame at `at`, or 0 where none starts.
std::size_t frameBytes(const std::vector<unsigned char>& b, std::size_t at) {
    static const int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int rates[] = {44100, 48000, 32000};
    if (at + 4 > b.size() || b[at] != 0xFF || (b[at + 1] & 0xFE) != 0xFA) return 0;
    const int bitrate = b[at + 2] >> 4, rate = (b[at + 2] >> 2) & 3, padding = (b[at + 2] >> 1) & 1;
    if (bitrate == 0 || bitrate == 15 || rate == 3) return 0;
    return static_cast<std::size_t>(144 * kbps[bitrate] * 1000 / rates[rate] + padding);
}

struct LongFile {
    fs::path path;
    std::int64_t frames; // samples a channel, every frame decoded
};

// The shipped sound without its Info frame, its frames over and over: a stream with no
// header that tells its length, longer than what is counted before the window shows.
LongFile makeLongFile(const fs::path& dir, std::size_t atLeastBytes) {
    const std::vector<unsigned char> shipped = bytesOf(SHIPPED_SOUND);
    std::size_t at = frameBytes(shipped, 0); // the first frame holds the Info header
    const std::size_t from = at;
    std::int64_t framesOnce = 0;
    while (const std::size_t n = frameBytes(shipped, at)) {
        at += n;
        ++framesOnce;
    }
    LongFile file{dir / "long.mp3", 0};
    std::ofstream out(file.path, std::ios::binary);
    std::size_t written = 0;
    while (written < atLeastBytes) {
        out.write(reinterpret_cast<const char*>(shipped.data() + from),
                  static_cast<std::streamsize>(at - from));
        written += at - from;
        file.frames += framesOnce * 1152;
    }
    return file;
}

class LongMp3 : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("long-mp3-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        file = makeLongFile(dir, 4u << 20);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
    LongFile file;
};

bool waitFor(const std::function<bool()>& done, milliseconds within = seconds(30)) {
    const auto until = steady_clock::now() + within;
    while (!done()) {
        if (steady_clock::now() > until) return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

TEST_F(LongMp3, IsOpenedWithAGuessAndCountedToTheExactLengthBehind) {
    const auto decoder = sound::openSoundFile(file.path.string());
    ASSERT_TRUE(waitFor([&] { return decoder->exact(); })) << "never counted";
    EXPECT_EQ(decoder->frames(), file.frames);
}

TEST_F(LongMp3, TheEndIsNeverReportedBeforeItIsKnownAndLengthBecomesExact) {
    testsupport::ScriptedServer server;
    SoundPlayer player{{sound::openSoundFile, server.factory()}};
    player.FileName = file.path.string();
    player.Open();
    player.Play();
    // Play well past any guess while the count may still run: the end is never taken for reached.
    for (int i = 0; i < 20 && server.hasStream(); ++i) {
        server.pull(44100);
        server.playAll();
        if (player.Position() == player.Length()) {
            EXPECT_EQ(player.Length(), (file.frames * 1000 + 44099) / 44100) << "reported an end it guessed";
            break;
        }
    }
    const std::int32_t exactMs = static_cast<std::int32_t>((file.frames * 1000 + 44099) / 44100);
    EXPECT_TRUE(waitFor([&] { return player.Length() == exactMs; }))
        << player.Length() << " ms, not " << exactMs;
    EXPECT_EQ(server.unlockedCalls(), std::vector<std::string>{});
}

} // namespace
