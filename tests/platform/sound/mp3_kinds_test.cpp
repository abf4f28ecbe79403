// SPDX-License-Identifier: GPL-3.0-or-later
// MP3s as users bring them, made here with LAME in many settings: each must
// play whole and loop at its true length. A file with LAME's header is as long
// as what was encoded (delay and padding dropped); one without (lame -t, or a
// bit rate whose frames are too small to hold the header) is as long as all its
// frames decode to, counted here by walking its frame headers.
#include "pulse_output.h"
#include "sound_file.h"
#include "sound_player.h"
#include "sound_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace testsupport;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

struct Mp3Case {
    const char* name;
    int rate;
    int channels;
    std::vector<std::string> lame; // settings
    const char* tag = "";          // "ape": an APEv2 tag appended
};
void PrintTo(const Mp3Case& row, std::ostream* os) {
    *os << row.name;
}

std::vector<unsigned char> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t afterId3v2(const std::vector<unsigned char>& b) {
    if (b.size() > 10 && std::memcmp(b.data(), "ID3", 3) == 0)
        return 10 + ((b[6] & 0x7Fu) << 21 | (b[7] & 0x7Fu) << 14 | (b[8] & 0x7Fu) << 7 | (b[9] & 0x7Fu));
    return 0;
}

// LAME's Xing or Info header, in the first frame, where it tells the delay and padding.
bool hasLameHeader(const std::vector<unsigned char>& b) {
    const std::size_t from = afterId3v2(b);
    const std::string first(b.begin() + static_cast<std::ptrdiff_t>(std::min(from, b.size())),
                            b.begin() + static_cast<std::ptrdiff_t>(std::min(from + 64, b.size())));
    return first.find("Xing") != std::string::npos || first.find("Info") != std::string::npos;
}

// Samples that all the frames of an MPEG layer III file decode to.
std::int64_t frameSamples(const std::vector<unsigned char>& b) {
    std::size_t at = afterId3v2(b);
    static const int v1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int v2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int rates[3][3] = {{11025, 12000, 8000}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    std::int64_t samples = 0;
    while (at + 4 <= b.size() && b[at] == 0xFF && (b[at + 1] & 0xE0) == 0xE0) {
        const int version = (b[at + 1] >> 3) & 3; // 0: 2.5, 2: 2, 3: 1
        const int bitrate = b[at + 2] >> 4, rateIndex = (b[at + 2] >> 2) & 3, padding = (b[at + 2] >> 1) & 1;
        if (version == 1 || bitrate == 0 || bitrate == 15 || rateIndex == 3) break;
        const int rate = rates[version == 3 ? 2 : version == 2 ? 1 : 0][rateIndex];
        const bool one = version == 3;
        at += static_cast<std::size_t>((one ? 144 : 72) * (one ? v1 : v2)[bitrate] * 1000 / rate + padding);
        samples += one ? 1152 : 576;
    }
    return samples;
}

// An APEv2 tag with header and footer and one item, as taggers append it.
void appendApeTag(const std::string& path) {
    std::string items;
    auto u32 = [](std::string& to, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            to.push_back(static_cast<char>(v >> (8 * i)));
    };
    const std::string value = "Syrena";
    u32(items, static_cast<std::uint32_t>(value.size()));
    u32(items, 0);
    items += std::string("Title") + '\0' + value;
    auto frame = [&](std::uint32_t flags) {
        std::string f = "APETAGEX";
        u32(f, 2000);
        u32(f, static_cast<std::uint32_t>(items.size() + 32));
        u32(f, 1);
        u32(f, flags);
        f.append(8, '\0');
        return f;
    };
    std::ofstream(path, std::ios::binary | std::ios::app)
        << frame(0xA0000000u) << items << frame(0x80000000u);
}

// A 1x1 PNG: enough for LAME to embed it as the cover.
void writeCover(const std::string& path) {
    static const unsigned char png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00,
        0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01,
        0x0D, 0x0A, 0x2D, 0xB4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png), sizeof png);
}

class Mp3Kinds : public ::testing::TestWithParam<Mp3Case> {
protected:
    static void SetUpTestSuite() { server = std::make_unique<SoundServer>(); }
    static void TearDownTestSuite() { server.reset(); }
    static std::unique_ptr<SoundServer> server;
};
std::unique_ptr<SoundServer> Mp3Kinds::server;

TEST_P(Mp3Kinds, LoopsAtItsTrueLength) {
    const Mp3Case& row = GetParam();
    const std::string dir = makeTempDir();
    const std::string wav = dir + "/source.wav", mp3 = dir + "/sound.mp3";
    // 0.6 s of tone, then 0.4 s of silence that shows where each copy starts.
    run({"sox", "-n", "-r", std::to_string(row.rate), "-c", std::to_string(row.channels), "-b", "16", wav,
         "synth", "0.6", "sine", "441", "vol", "0.5", "pad", "0", "0.4"});
    std::vector<std::string> lame{"lame", "--quiet", "--resample", std::to_string(row.rate / 1000.0)};
    // The cover is named by its full path: the test's working directory is not its folder.
    for (const std::string& setting : row.lame)
        lame.push_back(setting == "cover.png" ? dir + "/cover.png" : setting);
    if (std::find(row.lame.begin(), row.lame.end(), "--ti") != row.lame.end()) writeCover(dir + "/cover.png");
    lame.push_back(wav);
    lame.push_back(mp3);
    run(lame);
    if (std::string(row.tag) == "ape") appendApeTag(mp3);

    const auto bytes = bytesOf(mp3);
    const bool withoutHeader = std::find(row.lame.begin(), row.lame.end(), "-t") != row.lame.end();
    ASSERT_EQ(hasLameHeader(bytes), !withoutHeader) << "the row does not make the file it means to";
    const std::int64_t frames = withoutHeader ? frameSamples(bytes) : row.rate;
    const double trueMs = static_cast<double>(frames) * 1000.0 / row.rate;
    SoundPlayer player{{sound::openSoundFile, sound::pulseOutput}};
    player.FileName = mp3;
    player.Open();
    EXPECT_EQ(player.Length(), static_cast<std::int32_t>(std::ceil(trueMs))) << "frames " << frames;

    Recorder recorder;
    const int replays = ring(player, microseconds(1000), milliseconds(static_cast<int>(3.5 * trueMs)));
    player.Close();
    const auto spans = soundSpans(recorder.stop(), 4410);
    EXPECT_GE(replays, 2);
    ASSERT_GE(spans.size(), 3u);
    std::vector<double> periods; // from one copy's start to the next: the length, and the join that
                                 // the loop-gap benchmark measures (a busy machine may stretch one)
    for (std::size_t i = 0; i + 1 < spans.size(); ++i)
        periods.push_back(static_cast<double>(spans[i + 1].begin - spans[i].begin) * 1000.0 / Recorder::rate);
    EXPECT_NEAR(median(periods), trueMs, 20.0);
    removeTree(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Mp3Kinds,
    ::testing::Values(
        Mp3Case{"cbr_128_mono", 44100, 1, {"-b", "128"}},
        Mp3Case{"cbr_320_stereo_48k", 48000, 2, {"-b", "320"}},
        Mp3Case{"abr_96_stereo", 44100, 2, {"--abr", "96"}}, Mp3Case{"vbr_v2", 44100, 1, {"-V", "2"}},
        Mp3Case{"vbr_without_xing", 44100, 1, {"-V", "2", "-t"}},
        Mp3Case{"cbr_without_xing", 44100, 2, {"-b", "160", "-t"}},
        Mp3Case{"mpeg1_32k", 32000, 1, {"-b", "64"}}, Mp3Case{"mpeg2_22k_vbr", 22050, 2, {"-V", "4"}},
        Mp3Case{"mpeg2_16k_mono", 16000, 1, {"-b", "64"}},
        Mp3Case{"mpeg2_24k_without_xing", 24000, 1, {"-V", "5", "-t"}},
        Mp3Case{"mpeg25_8k_mono", 8000, 1, {"-b", "32"}}, Mp3Case{"mpeg25_11k_stereo", 11025, 2, {"-V", "6"}},
        Mp3Case{"mpeg25_12k_cbr", 12000, 1, {"-b", "48"}},
        Mp3Case{"mpeg25_8k_8kbps_too_small_for_header", 8000, 1, {"-b", "8", "-t"}},
        Mp3Case{"id3v2_with_cover",
                44100,
                2,
                {"-b", "128", "--add-id3v2", "--tt", "Syrena", "--ti", "cover.png"}},
        Mp3Case{"id3v1", 44100, 1, {"-b", "128", "--id3v1-only", "--tt", "Syrena"}},
        Mp3Case{"ape_tag", 44100, 1, {"-b", "128"}, "ape"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
