// SPDX-License-Identifier: GPL-3.0-or-later
// The playback clock fed with report sequences recorded from PulseAudio 16 and
// from PipeWire 0.3.65's PulseAudio service (a 0.5 s tone, the player's buffer
// settings), and a few made-up ones for what a server may also do.
#include "playback_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using sound::PlaybackClock;

namespace {

// One step of a sequence, at `ms` after the stream was made.
struct Step {
    enum Kind { Write, Timing, Underflow, Heard, Below, EndsWithin, NotWithin } kind;
    double ms;
    std::int64_t value = 0;    // Write: total written; Timing: read index; Heard/Below: bytes; *Within: usec
    std::int64_t sinkUsec = 0; // Timing only
    bool playing = true;       // Timing only
};
Step write(double ms, std::int64_t total) {
    return {Step::Write, ms, total};
}
Step timing(double ms, std::int64_t readIndex, std::int64_t sinkUsec, bool playing) {
    return {Step::Timing, ms, readIndex, sinkUsec, playing};
}
Step underflow(double ms) {
    return {Step::Underflow, ms};
}
Step heard(double ms, std::int64_t bytes) {
    return {Step::Heard, ms, bytes};
}
Step below(double ms, std::int64_t bytes) {
    return {Step::Below, ms, bytes};
}

// Whether all that is written is heard within `leadMs`.
Step ends(double ms, double leadMs) {
    return {Step::EndsWithin, ms, static_cast<std::int64_t>(leadMs * 1000)};
}
Step notYet(double ms, double leadMs) {
    return {Step::NotWithin, ms, static_cast<std::int64_t>(leadMs * 1000)};
}

struct Sequence {
    const char* name;
    std::int64_t bytesPerSecond;
    std::vector<Step> steps;
};
void PrintTo(const Sequence& row, std::ostream* os) {
    *os << row.name;
}

std::int64_t usec(double ms) {
    return static_cast<std::int64_t>(ms * 1000.0);
}

constexpr std::int64_t mono44 = 44100 * 4;       // float32, one channel
constexpr std::int64_t stereo48 = 48000 * 4 * 2; // float32, two channels

class Reports : public ::testing::TestWithParam<Sequence> {};

TEST_P(Reports, GiveTheBytesHeard) {
    PlaybackClock clock(GetParam().bytesPerSecond);
    std::int64_t last = 0;
    for (const Step& s : GetParam().steps) {
        const std::string where = "at " + std::to_string(s.ms) + " ms";
        switch (s.kind) {
        case Step::Write:
            clock.written(s.value - clock.writtenBytes(), usec(s.ms));
            break;
        case Step::Timing:
            clock.timing({s.value, s.sinkUsec, usec(s.ms), s.playing});
            break;
        case Step::Underflow:
            clock.underflow();
            break;
        case Step::Heard:
            EXPECT_EQ(clock.heard(usec(s.ms)), s.value) << where;
            break;
        case Step::Below:
            EXPECT_LT(clock.heard(usec(s.ms)), s.value) << where;
            break;
        case Step::EndsWithin:
            EXPECT_TRUE(clock.endsWithin(s.value, usec(s.ms))) << where;
            break;
        case Step::NotWithin:
            EXPECT_FALSE(clock.endsWithin(s.value, usec(s.ms))) << where;
            break;
        }
        const std::int64_t now = clock.heard(usec(s.ms));
        EXPECT_GE(now, last) << where << ": the position went back";
        EXPECT_LE(now, clock.writtenBytes()) << where << ": heard more than was written";
        last = now;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Reports,
    ::testing::Values(
        // PulseAudio: the underflow and the read index reach the written end.
        Sequence{
            "pulseaudio_tone",
            mono44,
            {write(16.7, 35632), timing(17.4, 0, 7910, false), heard(20.0, 0), timing(25.5, 348, 1453, true),
             write(181.0, 53380), timing(181.0, 27492, 1032, true), write(325.0, 88200),
             timing(340.5, 55712, 139, true), notYet(495.0, 25.0), below(500.0, 88200), ends(505.0, 25.0),
             notYet(505.0, 15.0), underflow(524.4), timing(524.6, 88200, 1530, false), heard(524.6, 88200),
             // the replay: nothing more is heard until the server says it plays
             write(917.0, 123832), heard(918.0, 88200), notYet(918.0, 25.0), timing(918.8, 88548, 1728, true),
             below(940.0, 123832), write(1218.7, 176400), underflow(1418.0), heard(1418.0, 176400)}},
        // PipeWire: the underflow and the read index stop 708 bytes short of the end, for good.
        Sequence{"pipewire_tone",
                 mono44,
                 {write(98.5, 36352),
                  timing(98.5, 0, 725, false),
                  heard(100.0, 0),
                  timing(102.6, 940, 725, true),
                  write(255.5, 54228),
                  timing(255.5, 27284, 725, true),
                  write(401.2, 88200),
                  timing(415.9, 55508, 725, true),
                  notYet(572.0, 25.0),
                  ends(582.0, 25.0),
                  below(590.0, 88200),
                  underflow(598.5),
                  timing(598.6, 87492, 725, false),
                  heard(598.6, 88200),
                  timing(911.8, 87492, 725, false),
                  heard(911.8, 88200),
                  write(998.5, 107852),
                  heard(1000.0, 88200),
                  timing(1003.9, 88432, 725, true),
                  below(1010.0, 107852)}},
        // PipeWire with a 48 kHz stereo sound: short by 1536 bytes, then the read index
        // jumps past the end when the next copy starts.
        Sequence{"pipewire_48k_stereo",
                 stereo48,
                 {write(206.0, 78848), timing(210.1, 2048, 0, true), write(362.6, 117760),
                  write(508.7, 192000), timing(523.4, 120832, 0, true), notYet(678.0, 25.0),
                  ends(688.0, 25.0), below(700.0, 192000), underflow(705.9), timing(706.0, 190464, 0, false),
                  heard(706.0, 192000), write(1106.5, 234496), heard(1110.0, 192000),
                  timing(1111.3, 192512, 0, true), heard(1111.3, 192512)}},
        // A server that never reports the underflow, and whose read index stops short:
        // the end is still reached, a bounded time after the sound could have been played.
        Sequence{"no_underflow_report",
                 mono44,
                 {write(98.5, 36352), timing(102.6, 940, 725, true), write(255.5, 54228), write(401.2, 88200),
                  timing(415.9, 55508, 725, true), timing(598.6, 87492, 725, false), below(700.0, 88200),
                  heard(98.5 + 500.0 + 150.0 + 0.5, 88200)}},
        // No report at all (a server that answers nothing): the same bound holds.
        Sequence{
            "no_reports",
            mono44,
            {write(0.0, 88200), heard(100.0, 0), notYet(100.0, 25.0), heard(650.0, 88200), ends(650.0, 0.0)}},
        // Our writer fell behind and the stream ran dry in the middle: the old report
        // must not run on into what is written afterwards.
        Sequence{"dry_in_the_middle",
                 mono44,
                 {write(0.0, 17640), timing(5.0, 0, 0, true), heard(50.0, 45 * 176400 / 1000),
                  underflow(105.0), heard(110.0, 17640), write(300.0, 35280), heard(310.0, 17640),
                  timing(315.0, 18522, 0, true), heard(315.0, 18522)}},
        // A report that says less than an earlier one never moves the position back.
        Sequence{"late_lower_report",
                 mono44,
                 {write(0.0, 88200), timing(100.0, 17640, 0, true), heard(100.0, 17640),
                  timing(101.0, 8820, 0, true), heard(101.0, 17640)}}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
