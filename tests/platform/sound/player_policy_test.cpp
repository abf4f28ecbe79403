// SPDX-License-Identifier: GPL-3.0-or-later
// The ringing policy against a server the test plays by hand: what is written, from which
// frame, on which stream, and when a stream is made again.
#include "early_output.h"
#include "exceptions.h"
#include "output_choice.h"
#include "scripted_output.h"
#include "sound_file.h"
#include "sound_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;

constexpr int rate = 8000;
constexpr std::int64_t soundFrames = 4000; // half a second

// A mono 16-bit WAV whose frame i holds the value i: what the player writes tells which
// frame of the sound it is.
std::string writeRamp(const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.put(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    const std::uint32_t data = soundFrames * 2;
    out << "RIFF";
    put(36 + data, 4);
    out << "WAVEfmt ";
    put(16, 4), put(1, 2), put(1, 2), put(rate, 4), put(rate * 2, 4), put(2, 2), put(16, 2);
    out << "data";
    put(data, 4);
    for (std::int64_t i = 0; i < soundFrames; ++i)
        put(static_cast<std::uint32_t>(i), 2);
    return path.string();
}

std::int64_t frameOf(float sample) {
    return static_cast<std::int64_t>(sample * 32768.0f + 0.5f);
}

class PolicyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A parameterised test's name holds a '/', which must not make a folder within the folder.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir = std::filesystem::temp_directory_path() /
              ("policy-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + name);
        std::filesystem::create_directories(dir);
        player.FileName = writeRamp(dir / "ramp.wav");
    }
    void TearDown() override {
        player.Close();
        EXPECT_EQ(server.unlockedCalls(), std::vector<std::string>{}) << "calls that need the output's lock";
        std::filesystem::remove_all(dir);
    }

    // Pulls `frames` and checks they are the sound's frames from `first` on.
    void expectFrames(std::int64_t first, std::int64_t frames) {
        const std::vector<float> got = server.pull(frames);
        ASSERT_EQ(static_cast<std::int64_t>(got.size()), frames);
        EXPECT_EQ(frameOf(got.front()), first);
        EXPECT_EQ(frameOf(got.back()), first + frames - 1);
    }

    std::filesystem::path dir;
    testsupport::ScriptedServer server;
    SoundPlayer player{{sound::openSoundFile, server.factory()}};
};

TEST_F(PolicyTest, PlaysTheSoundOnceAndPositionFollowsWhatIsHeard) {
    player.Open();
    EXPECT_EQ(player.Length(), 500);
    player.Play();
    ASSERT_TRUE(server.hasStream());
    expectFrames(0, 3000);
    EXPECT_EQ(player.Position(), 0); // written is not heard
    server.play(2000);
    EXPECT_EQ(player.Position(), 250);
    expectFrames(3000, 1000);
    EXPECT_TRUE(server.pull(100).empty()) << "nothing after the end";
    server.playAll();
    EXPECT_EQ(player.Position(), player.Length());
}

// The repeat check plays again once Position reaches Length. Once all that was written is
// as good as heard (it ends within the join lead), Position reads the end, and the replay is
// written on the same stream right behind it: no new stream, no gap.
TEST_F(PolicyTest, AReplayWithinTheJoinLeadJoinsOnToTheSameStream) {
    player.Open();
    player.Play();
    expectFrames(0, soundFrames);
    server.play(soundFrames - 100);
    EXPECT_LT(player.Position(), player.Length());
    server.endingSoon(true);
    EXPECT_EQ(player.Position(), player.Length());
    player.Play();
    server.endingSoon(false);
    EXPECT_EQ(server.streamsOpened(), 1);
    expectFrames(0, 500); // the sound again, from its first frame
    EXPECT_EQ(server.written(), soundFrames + 500);
    EXPECT_EQ(player.Position(), 0) << "the replay's position counts from the replay";
    server.playAll();
    EXPECT_EQ(player.Position(), 62);
}

// The shipped siren with its frames from the 70th on saying MPEG-2 at 22.05 kHz (at 96 kbit/s
// a frame is as long as at 44.1 kHz in MPEG-1): as two MP3s at different rates joined into one.
std::string writeSirenJoinedToAnotherRate(const std::filesystem::path& path) {
    std::ifstream in(SHIPPED_SOUND, std::ios::binary);
    std::vector<unsigned char> b{std::istreambuf_iterator<char>(in), {}};
    int frame = 0;
    // MPEG-1 layer III frames at 96 kbit/s (index 7) and 44.1 kHz, as res/make-syrena.sh makes them.
    for (std::size_t at = 0; at + 4 <= b.size() && b[at] == 0xFF && (b[at + 1] & 0xFE) == 0xFA; ++frame) {
        const std::size_t bytes = 313 + ((b[at + 2] >> 1) & 1);
        if (frame >= 70) {
            b[at + 1] &= 0xF7;                                                 // MPEG-2
            b[at + 2] = static_cast<unsigned char>(0xA0 | (b[at + 2] & 0x0F)); // 96 kbit/s there
        }
        at += bytes;
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::ssize(b));
    return path.string();
}

// The repeat plays the sound again as it first played, frame for frame, whatever the file: the
// same on the same stream, never silence and never a sound shifted by the encoder's delay.
struct ReplayCase {
    const char* name;
    std::string (*make)(const std::filesystem::path& dir);
};
void PrintTo(const ReplayCase& row, std::ostream* os) {
    *os << row.name;
}

class ReplayTest : public PolicyTest, public ::testing::WithParamInterface<ReplayCase> {
protected:
    std::vector<float> pullToTheEnd() {
        std::vector<float> all;
        for (std::vector<float> got; !(got = server.pull(1000)).empty();)
            all.insert(all.end(), got.begin(), got.end());
        return all;
    }
};

TEST_P(ReplayTest, IsTheSoundAsItFirstPlayed) {
    player.FileName = GetParam().make(dir);
    player.Open();
    player.Play();
    const std::vector<float> first = pullToTheEnd();
    ASSERT_FALSE(first.empty());
    server.playAll();
    ASSERT_EQ(player.Position(), player.Length());
    player.Play();
    const std::vector<float> again = pullToTheEnd();
    ASSERT_EQ(again.size(), first.size());
    const auto differs = std::mismatch(first.begin(), first.end(), again.begin());
    EXPECT_TRUE(differs.first == first.end()) << "from sample " << differs.first - first.begin() << " on";
    EXPECT_EQ(server.streamsOpened(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Policy, ReplayTest,
    ::testing::Values(
        ReplayCase{"wav", [](const std::filesystem::path& d) { return writeRamp(d / "ramp.wav"); }},
        ReplayCase{"shipped_siren", [](const std::filesystem::path&) { return std::string(SHIPPED_SOUND); }},
        ReplayCase{
            "mp3_whose_later_frames_change_rate",
            [](const std::filesystem::path& d) { return writeSirenJoinedToAnotherRate(d / "joined.mp3"); }}),
    [](const auto& row) { return std::string(row.param.name); });

// A lost connection stops the sound where it was heard; the next connection starts the
// alarm again from the start on a new stream, and one that comes after the end does not.
struct LostCase {
    const char* name;
    std::int64_t heardBeforeLoss;
    bool ringsAgain;
};
void PrintTo(const LostCase& row, std::ostream* os) {
    *os << row.name;
}

class LostConnectionTest : public PolicyTest, public ::testing::WithParamInterface<LostCase> {};

TEST_P(LostConnectionTest, TheAlarmIsHeardAgainWhenTheServerIsBack) {
    const LostCase c = GetParam();
    player.Open();
    player.Play();
    expectFrames(0, soundFrames);
    server.play(c.heardBeforeLoss);
    const std::int32_t before = player.Position();
    server.lose();
    EXPECT_FALSE(server.hasStream());
    EXPECT_EQ(player.Position(), before) << "what was heard stays the position while the server is away";
    server.connect();
    EXPECT_EQ(server.hasStream(), c.ringsAgain);
    if (c.ringsAgain) {
        EXPECT_EQ(server.streamsOpened(), 2);
        expectFrames(0, 100);
    }
}

INSTANTIATE_TEST_SUITE_P(Policy, LostConnectionTest,
                         ::testing::Values(LostCase{"midway", 1000, true}, LostCase{"at_the_start", 0, true},
                                           LostCase{"after_the_end", soundFrames, false}),
                         [](const auto& row) { return std::string(row.param.name); });

// A stream the server refuses while the alarm rings is made again after a while, whether it
// is refused on the spot or once it was sent; it goes on being tried while it is refused.
struct RefusedCase {
    const char* name;
    bool atOnce;
};
void PrintTo(const RefusedCase& row, std::ostream* os) {
    *os << row.name;
}

class RefusedStreamTest : public PolicyTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedStreamTest, IsMadeAgainAfterTheRemakeDelay) {
    server.refusesAtOnce = GetParam().atOnce;
    player.Open();
    player.Play();
    if (!GetParam().atOnce) {
        expectFrames(0, 500);
        server.refuseStream();
    }
    EXPECT_EQ(server.retryAsked(), SoundPlayer::remakeDelay);
    ASSERT_TRUE(server.fireRetry());
    EXPECT_EQ(server.streamsOpened(), 2);
    EXPECT_EQ(server.retryAsked().has_value(), GetParam().atOnce) << "a stream still refused is tried again";
    server.refusesAtOnce = false;
    if (GetParam().atOnce) {
        ASSERT_TRUE(server.fireRetry());
        EXPECT_EQ(server.streamsOpened(), 3);
    }
    expectFrames(0, 100);
}

INSTANTIATE_TEST_SUITE_P(Policy, RefusedStreamTest,
                         ::testing::Values(RefusedCase{"once_sent", false}, RefusedCase{"on_the_spot", true}),
                         [](const auto& row) { return std::string(row.param.name); });

// Stop while the stream is being refilled: the stream goes at once, a remake asked for is
// dropped, and the next Play starts from the first frame.
TEST_F(PolicyTest, CloseMidwayLeavesNoStreamNoRetryAndTheNextOpenStartsAtTheBeginning) {
    player.Open();
    player.Play();
    expectFrames(0, 1500);
    server.refuseStream();
    ASSERT_TRUE(server.retryAsked());
    player.Close();
    EXPECT_FALSE(server.hasStream());
    EXPECT_FALSE(server.retryAsked());
    EXPECT_EQ(player.Position(), 0);
    EXPECT_TRUE(server.pull(100).empty());
    player.Open();
    player.Play();
    expectFrames(0, 100);
}

// Play with no connection: nothing to write to, and the connection, when it comes, starts
// the alarm from the start.
TEST_F(PolicyTest, PlayWhileTheServerIsAwayRingsWhenItComes) {
    player.Open();
    server.lose();
    player.Play();
    EXPECT_FALSE(server.hasStream());
    EXPECT_EQ(player.Position(), 0);
    server.connect();
    ASSERT_TRUE(server.hasStream());
    expectFrames(0, 100);
}

// The first connection refused fails Open, and the next Open makes a new output and waits again.
TEST_F(PolicyTest, ARefusedFirstConnectionFailsOpenAndTheNextOpenTriesAfresh) {
    server.answers = false;
    EXPECT_THROW(player.Open(), EMCIDeviceError);
    EXPECT_FALSE(player.isOpen());
    EXPECT_THROW(player.Play(), EMCIDeviceError);
    EXPECT_EQ(player.Position(), 0);
    server.answers = true;
    player.Open();
    EXPECT_TRUE(player.isOpen());
    EXPECT_EQ(server.outputsMade(), 2);
}

TEST_F(PolicyTest, AFormatTheOutputRefusesFailsOpenWithItsReason) {
    // Four channels of silence: more than the scripted server plays.
    const auto path = dir / "quad.wav";
    {
        std::ofstream out(path, std::ios::binary);
        auto put = [&](std::uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i)
                out.put(static_cast<char>((value >> (8 * i)) & 0xff));
        };
        out << "RIFF";
        put(36 + 16, 4);
        out << "WAVEfmt ";
        put(16, 4), put(1, 2), put(4, 2), put(rate, 4), put(rate * 8, 4), put(8, 2), put(16, 2);
        out << "data";
        put(16, 4);
        put(0, 4), put(0, 4), put(0, 4), put(0, 4);
    }
    player.FileName = path.string();
    try {
        player.Open();
        FAIL() << "opened a sound the output refuses";
    } catch (const EMCIDeviceError& e) {
        EXPECT_EQ(e.Message(), "The sound server cannot play " + path.string() + ": Not supported");
    }
    EXPECT_FALSE(player.isOpen());
}

// An output started early connects before any player exists; the first player takes it
// over as it is, and only then is told anything.
TEST_F(PolicyTest, AnOutputStartedEarlyIsTheFirstPlayersAndLaterOnesMakeTheirOwn) {
    testsupport::ScriptedServer early;
    const sound::OutputFactory factory = sound::startEarly(early.factory());
    EXPECT_EQ(early.outputsMade(), 1);
    early.connect(); // nobody to tell yet
    early.lose();
    early.connect();

    SoundPlayer first{{sound::openSoundFile, factory}};
    first.FileName = player.FileName;
    first.Open();
    EXPECT_EQ(early.outputsMade(), 1);
    first.Play();
    ASSERT_TRUE(early.hasStream());
    EXPECT_EQ(early.pull(100).size(), 100u);
    early.lose();
    EXPECT_FALSE(early.hasStream());
    early.connect();
    EXPECT_TRUE(early.hasStream()) << "the player that took it over is told of the connection";
    first.Close();

    SoundPlayer second{{sound::openSoundFile, factory}};
    second.FileName = player.FileName;
    second.Open();
    EXPECT_EQ(early.outputsMade(), 2);
    EXPECT_EQ(early.unlockedCalls(), std::vector<std::string>{});
}

// The choice at the first Open: the sound server when one answers, else the device, else the
// server's box. A server that is there but does not answer is still the server. Once made, the
// choice stays: a server that comes later is not taken, and the chosen one rings again when back.
enum class Plays { Server, Device, Neither };
struct ChoiceCase {
    const char* name;
    bool serverAnswers;
    bool serverStalls;
    bool deviceAnswers;
    Plays plays;
    const char* box; // what Open raises when neither plays
};
void PrintTo(const ChoiceCase& row, std::ostream* os) {
    *os << row.name;
}

class OutputChoiceTest : public PolicyTest, public ::testing::WithParamInterface<ChoiceCase> {
protected:
    testsupport::ScriptedServer device;
};

TEST_P(OutputChoiceTest, IsMadeOnceAtTheFirstOpen) {
    const ChoiceCase c = GetParam();
    server.answers = c.serverAnswers;
    server.stalls = c.serverStalls;
    device.answers = c.deviceAnswers;
    SoundPlayer chooser{{sound::openSoundFile, sound::serverElseDevice(server.factory(), device.factory())}};
    chooser.FileName = player.FileName;
    if (c.plays == Plays::Neither) {
        try {
            chooser.Open();
            ADD_FAILURE() << "opened with nothing to play through";
        } catch (const EMCIDeviceError& e) {
            EXPECT_EQ(e.Message(), c.box);
        }
        EXPECT_FALSE(chooser.isOpen());
        EXPECT_EQ(device.outputsMade(), c.serverStalls ? 0 : 1) << "a stalled server is no reason to switch";
        return;
    }
    chooser.Open();
    chooser.Play();
    testsupport::ScriptedServer& chosen = c.plays == Plays::Server ? server : device;
    testsupport::ScriptedServer& other = c.plays == Plays::Server ? device : server;
    ASSERT_TRUE(chosen.hasStream());
    EXPECT_EQ(chosen.pull(100).size(), 100u);
    EXPECT_EQ(device.outputsMade(), c.plays == Plays::Device ? 1 : 0)
        << "the device is made only when needed";
    other.connect(); // a connection of the other one is heard by nobody
    EXPECT_FALSE(other.hasStream());
    EXPECT_EQ(chosen.streamsOpened(), 1) << "the choice is made once";
    chosen.lose();
    chosen.connect();
    EXPECT_TRUE(chosen.hasStream()) << "the alarm rings again on the chosen output";
    EXPECT_EQ(chosen.streamsOpened(), 2);
    chooser.Close();
    EXPECT_EQ(device.unlockedCalls(), std::vector<std::string>{}) << "calls that need the device's lock";
}

INSTANTIATE_TEST_SUITE_P(Policy, OutputChoiceTest,
                         ::testing::Values(ChoiceCase{"server_answers", true, false, true, Plays::Server, ""},
                                           ChoiceCase{"no_server", false, false, true, Plays::Device, ""},
                                           ChoiceCase{"neither", false, false, false, Plays::Neither,
                                                      "No sound server to play through: Connection refused"},
                                           ChoiceCase{"stalled_server", true, true, true, Plays::Neither,
                                                      "The sound server does not answer"}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
