// SPDX-License-Identifier: GPL-3.0-or-later
// The player against a real sound server, PulseAudio and PipeWire's PulseAudio
// service in turn, whose null sink is recorded, so the tests hear what the
// player plays; and against servers that stall, go away and come back. Then the
// same through ALSA's default device, routed to the server by ALSA's own plugin.
#include "alsa_output.h"
#include "exceptions.h"
#include "pulse_output.h"
#include "sound_file.h"
#include "sound_player.h"
#include "sound_server.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

using namespace testsupport;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// Sounds made for the tests, in a temporary folder that is the working
// directory, so that bare names are looked up there as in the program.
class SoundFolder {
public:
    SoundFolder()
        : m_dir(makeTempDir())
        , m_previous(fs::current_path()) {
        fs::current_path(m_dir);
        const std::vector<std::string> wav{"sox", "-n", "-r", "44100", "-c", "1", "-b", "16"};
        auto sox = [&](const std::string& name, std::vector<std::string> effects) {
            std::vector<std::string> argv = wav;
            argv.push_back(name);
            argv.insert(argv.end(), effects.begin(), effects.end());
            run(argv);
        };
        sox("tone.wav", {"synth", "0.5", "sine", "440", "vol", "0.5"});
        sox("burst.wav",
            {"synth", "0.15", "sine", "441", "vol", "0.5", "pad", "0", "0.1"}); // sound, then quiet
        sox("half.wav", {"synth", "0.5", "sine", "441", "vol", "0.5", "pad", "0", "0.1"});
        sox("long.wav", {"synth", "3", "sine", "440", "vol", "0.5"});
        // 48 kHz stereo: a rate and a layout the null sinks do not play natively.
        run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", "tone48.wav", "synth", "0.5", "sine", "480",
             "vol", "0.5"});
        sox("zero.wav", {"trim", "0", "0"});
        run({"lame", "--quiet", "-b", "128", "tone.wav", "syrena.mp3"});
        sox("two_seconds.wav", {"synth", "2", "sine", "440", "vol", "0.5"});
        run({"lame", "--quiet", "-b", "128", "two_seconds.wav", "truncated.mp3"});
        fs::resize_file("truncated.mp3", fs::file_size("truncated.mp3") / 4);

        std::ofstream("empty.mp3");
        std::ofstream("notes.mp3") << "This is a shopping list, not a siren.\n";
        std::ofstream noise("noise.mp3", std::ios::binary);
        std::uint32_t x = 12345;
        for (int i = 0; i < 4096; ++i) {
            x = x * 1664525u + 1013904223u;
            noise.put(static_cast<char>(x >> 24));
        }
        noise.close();
        // A real MP3 header (LAME's Info frame, 128 kbit/s at 44.1 kHz: 417 bytes and
        // the padding byte) followed by bytes that decode to nothing.
        std::ifstream("syrena.mp3", std::ios::binary).read(m_header, sizeof m_header);
        const std::streamsize infoFrame = 417 + ((m_header[2] >> 1) & 1);
        std::ofstream damaged("damaged.mp3", std::ios::binary);
        damaged.write(m_header, infoFrame);
        for (int i = 0; i < 20000; ++i)
            damaged.put(static_cast<char>(i % 7 == 0 ? 0 : 0x55));
        damaged.close();
        fs::create_directory("folder.mp3");
    }
    ~SoundFolder() {
        fs::current_path(m_previous);
        removeTree(m_dir);
    }
    const std::string& dir() const { return m_dir; }

private:
    std::string m_dir;
    fs::path m_previous;
    char m_header[600] = {};
};

// The text of what a call raises.
template <class Call> std::string raised(Call call) {
    try {
        call();
    } catch (const EMCIDeviceError& e) {
        return e.Message();
    }
    return "(nothing raised)";
}

// Waits, within a generous bound, until the sound has run to its end.
bool reachesTheEnd(SoundPlayer& player, milliseconds within = milliseconds(5000)) {
    const auto deadline = steady_clock::now() + within;
    while (steady_clock::now() < deadline) {
        if (player.Position() == player.Length()) return true;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return false;
}

std::vector<Span> heard(Recorder& recorder) {
    return soundSpans(recorder.stop(), 441);
}

} // namespace

// ---- Without a sound server: the files themselves fail -----------------------

class NoServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = std::make_unique<SoundFolder>();
        // Never a user's session: a private home, and a server address where none listens.
        for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "PULSE_RUNTIME_PATH"})
            ::setenv(name, folder->dir().c_str(), 1);
        ::setenv("PULSE_SERVER", ("unix:" + folder->dir() + "/no-server-here").c_str(), 1);
    }
    static void TearDownTestSuite() { folder.reset(); }
    static std::unique_ptr<SoundFolder> folder;
    SoundPlayer player{{sound::openSoundFile, sound::pulseOutput}};
};
std::unique_ptr<SoundFolder> NoServer::folder;

struct FailCase {
    const char* name;
    const char* file;
    const char* text;
};
static void PrintTo(const FailCase& row, std::ostream* os) {
    *os << row.name;
}

class OpenFails : public NoServer, public ::testing::WithParamInterface<FailCase> {};

TEST_P(OpenFails, WithAPlainTextAndStaysClosed) {
    player.FileName = GetParam().file;
    std::string text = GetParam().text;
    if (text.ends_with(" in ")) text += fs::current_path().string(); // the folder that was searched
    EXPECT_EQ(raised([&] { player.Open(); }), text);
    EXPECT_FALSE(player.isOpen());
    EXPECT_EQ(raised([&] { player.Length(); }), "No MCI device open");
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenFails,
    ::testing::Values(
        FailCase{"missing", "syrena2.mp3", "The sound file syrena2.mp3 was not found in "},
        FailCase{"missing_folder", "gone/syrena.mp3", "The sound file gone/syrena.mp3 was not found in "},
        FailCase{"empty", "empty.mp3", "The sound file empty.mp3 is empty"},
        FailCase{"text", "notes.mp3", "The file notes.mp3 is not a sound file that can be read"},
        FailCase{"noise", "noise.mp3", "The file noise.mp3 is not a sound file that can be read"},
        FailCase{"damaged", "damaged.mp3", "The file damaged.mp3 is not a sound file that can be read"},
        FailCase{"folder", "folder.mp3", "folder.mp3 is a folder, not a sound file"},
        FailCase{"no_sound_server", "syrena.mp3", "No sound server to play through: Connection refused"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(NoServer, AClosedPlayerRefusesPlayAndLength) {
    EXPECT_EQ(raised([&] { player.Play(); }), "No MCI device open");
    EXPECT_EQ(raised([&] { player.Length(); }), "No MCI device open");
    EXPECT_EQ(player.Position(), 0);
    player.Close(); // nothing to close: no effect, no error
    EXPECT_FALSE(player.isOpen());
}

TEST_F(NoServer, LoadedOpensOnlyWithAutoOpen) {
    player.FileName = "missing.mp3";
    player.Loaded(); // AutoOpen is off: nothing is tried
    player.AutoOpen = true;
    EXPECT_THROW(player.Loaded(), EMCIDeviceError);
}

// ---- With a sound server, each kind in turn --------------------------------

class Sound : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        server = std::make_unique<SoundServer>(GetParam());
        folder = std::make_unique<SoundFolder>();
        player = std::make_unique<SoundPlayer>(sound::Stack{sound::openSoundFile, sound::pulseOutput});
    }
    void TearDown() override {
        player.reset();
        folder.reset();
        server.reset();
    }
    void open(const char* name) {
        player->FileName = name;
        player->Open();
    }
    void ringsOnTheServerBack();
    // What goes away and comes back with the server, on each output: the server itself, or
    // ALSA's default device in front of it.
    void downAtTheAlarmIsHeardWhenBack();
    void restartedWhileRingingIsHeardAgain();
    std::unique_ptr<SoundServer> server;
    std::unique_ptr<SoundFolder> folder;
    std::unique_ptr<SoundPlayer> player;
};

std::string serverName(const ::testing::TestParamInfo<ServerKind>& row) {
    return name(row.param);
}

#define ON_BOTH_SERVERS(suite)                                                                               \
    INSTANTIATE_TEST_SUITE_P(On, suite, ::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),     \
                             serverName)

ON_BOTH_SERVERS(Sound);

// The repeat check alone, as T_Dzwiek runs it: no Play but the replay at the end.
int keepRinging(SoundPlayer& player, milliseconds duration) {
    int replays = 0;
    const auto end = steady_clock::now() + duration;
    while (steady_clock::now() < end) {
        if (player.Position() == player.Length()) {
            player.Play();
            ++replays;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    return replays;
}

// How long a call held the calling thread.
template <class Call> double msTaken(Call call) {
    const auto start = steady_clock::now();
    call();
    return duration<double, std::milli>(steady_clock::now() - start).count();
}

TEST_P(Sound, OpensByBareNameStandingAtTheStart) {
    open("syrena.mp3");
    EXPECT_TRUE(player->isOpen());
    EXPECT_EQ(player->Position(), 0);
    // The encoder's delay and padding are not part of the sound.
    EXPECT_EQ(player->Length(), 500);
    open("tone.wav");
    EXPECT_EQ(player->Length(), 500);
}

TEST_P(Sound, PlaysTheSoundOnceAndStaysAtItsEnd) {
    open("burst.wav");
    Recorder recorder;
    player->Play();
    ASSERT_TRUE(reachesTheEnd(*player));
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(player->Position(), player->Length());
    const auto spans = heard(recorder);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_NEAR(spans[0].ms(), 150.0, 12.0); // whole, as in RingingRepeatsTheWholeSound
}

TEST_P(Sound, RingingRepeatsTheWholeSound) {
    open("burst.wav");
    Recorder recorder;
    const int replays = ring(*player, microseconds(1000), milliseconds(1400));
    player->Close();
    const auto spans = heard(recorder);
    EXPECT_GE(replays, 3);
    ASSERT_GE(spans.size(), 4u);
    for (std::size_t i = 0; i + 1 < spans.size(); ++i) {
        // Whole: a copy cut short at the join (25 ms) or by a refill step falls well outside;
        // a server that plays a period late under load stretches a copy by a few ms.
        EXPECT_NEAR(spans[i].ms(), 150.0, 12.0) << "copy " << i;
        const double period =
            static_cast<double>(spans[i + 1].begin - spans[i].begin) * 1000.0 / Recorder::rate;
        EXPECT_GE(period, 249.0) << "copy " << i;
        EXPECT_LE(period, 400.0) << "copy " << i;
    }
}

struct RepeatCase {
    const char* name;
    const char* file;
    int soundMs;
    int copies;
};

class Repeats : public ::testing::TestWithParam<std::tuple<ServerKind, RepeatCase>> {};

// Every copy comes: a missing replay leaves a silence as long as the sound
// itself. (How short the joins are is the loop-gap benchmark's business.)
TEST_P(Repeats, NoneIsMissing) {
    const auto [kind, row] = GetParam();
    SoundServer server(kind);
    SoundFolder folder;
    SoundPlayer player{{sound::openSoundFile, sound::pulseOutput}};
    player.FileName = row.file[0] == '/' ? row.file : folder.dir() + "/" + row.file;
    player.Open();
    Recorder recorder;
    const int replays =
        ring(player, microseconds(1000), milliseconds(row.copies * row.soundMs + row.soundMs / 2));
    player.Close();
    const auto samples = recorder.stop();
    EXPECT_GE(replays, row.copies - 1);
    const auto spans = soundSpans(samples, 441);
    ASSERT_FALSE(spans.empty());
    const double heardMs =
        static_cast<double>(spans.back().end - spans.front().begin) * 1000.0 / Recorder::rate;
    EXPECT_GE(heardMs, (row.copies - 0.5) * row.soundMs) << "copies were missing";
    for (const Span& gap : silentRuns(samples, Recorder::rate * 150 / 1000))
        ADD_FAILURE() << "a silence of " << gap.ms() << " ms at "
                      << static_cast<double>(gap.begin) * 1000.0 / Recorder::rate << " ms";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Repeats,
    ::testing::Combine(::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                       ::testing::Values(RepeatCase{"shipped_sound", ALARM_SOUND, 3000, 3},
                                         RepeatCase{"half_second_tone", "tone.wav", 500, 12},
                                         RepeatCase{"stereo_48k_tone", "tone48.wav", 500, 12})),
    [](const auto& row) {
        return std::string(name(std::get<0>(row.param))) + "_" + std::get<1>(row.param).name;
    });

TEST_P(Sound, StopSilencesAndTheNextAlarmStartsFromTheBeginning) {
    open("half.wav");
    Recorder recorder;
    player->Play();
    std::this_thread::sleep_for(milliseconds(60));
    player->Close();
    player->Open();
    EXPECT_EQ(player->Position(), 0);
    std::this_thread::sleep_for(milliseconds(200));
    player->Play();
    ASSERT_TRUE(reachesTheEnd(*player));
    // The end is reached once the last of the sound is about to be heard, not after.
    std::this_thread::sleep_for(milliseconds(100));
    const auto spans = heard(recorder);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_LT(spans[0].ms(), 450.0);         // cut short
    EXPECT_NEAR(spans[1].ms(), 500.0, 12.0); // whole, as in RingingRepeatsTheWholeSound
}

class Silencing : public ::testing::TestWithParam<std::tuple<ServerKind, bool>> {};

TEST_P(Silencing, EndsTheSoundAtOnce) {
    const auto [kind, destroy] = GetParam();
    SoundServer server(kind);
    SoundFolder folder;
    auto doomed = std::make_unique<SoundPlayer>(sound::Stack{sound::openSoundFile, sound::pulseOutput});
    doomed->FileName = "long.wav";
    doomed->Open();
    Recorder recorder;
    doomed->Play();
    std::this_thread::sleep_for(milliseconds(300));
    if (destroy)
        doomed.reset();
    else
        doomed->Close();
    std::this_thread::sleep_for(milliseconds(600));
    const auto samples = recorder.stop();
    const auto spans = soundSpans(samples, 441);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_LT(spans[0].ms(), 1000.0); // of three seconds
    EXPECT_GE(static_cast<double>(samples.size() - spans[0].end) * 1000.0 / Recorder::rate, 400.0);
}

INSTANTIATE_TEST_SUITE_P(By, Silencing,
                         ::testing::Combine(::testing::Values(ServerKind::PulseAudio, ServerKind::PipeWire),
                                            ::testing::Bool()),
                         [](const auto& row) {
                             return std::string(name(std::get<0>(row.param))) +
                                    (std::get<1>(row.param) ? "_destruction" : "_close");
                         });

TEST_P(Sound, ASoundCutShortEndsWhereTheDecoderStops) {
    open("truncated.mp3");
    EXPECT_LT(player->Length(), 700); // a quarter of two seconds, give or take a frame
    player->Play();
    ASSERT_TRUE(reachesTheEnd(*player)) << "the repeat check would wait forever";
}

TEST_P(Sound, AnEmptySoundIsAtItsEndAtOnce) {
    open("zero.wav");
    EXPECT_EQ(player->Length(), 0);
    EXPECT_EQ(player->Position(), 0);
    player->Play();
    player->Play();
    EXPECT_EQ(player->Position(), 0);
}

// ---- Servers that stall, go away and come back ------------------------------

// Stopped as under a debugger: nothing the window calls may wait for it, and
// once it runs again the next alarm rings.
TEST_P(Sound, AStalledServerHoldsNoCallAndRingsOnceResumed) {
    open("long.wav");
    player->Play();
    std::this_thread::sleep_for(milliseconds(300));
    server->stop();
    EXPECT_LT(msTaken([&] { player->Close(); }), 250.0) << "Stop";
    EXPECT_LT(msTaken([&] { player->Open(); }), 250.0) << "Stop";
    EXPECT_LT(msTaken([&] { player->Play(); }), 250.0) << "the alarm";
    EXPECT_LT(msTaken([&] { keepRinging(*player, milliseconds(100)); }), 250.0) << "the repeat check";
    EXPECT_LT(msTaken([&] { player->Close(); }), 250.0) << "Stop while ringing";
    EXPECT_LT(msTaken([&] { player->Open(); }), 250.0);
    server->resume();
    Recorder recorder;
    player->Play();
    keepRinging(*player, milliseconds(2000));
    const auto spans = heard(recorder);
    ASSERT_FALSE(spans.empty()) << "the alarm was not heard after the server resumed";
    EXPECT_LT(spans.front().begin, static_cast<std::size_t>(Recorder::rate));
}

TEST_P(Sound, ClosingTheProgramEndsWithAStalledServer) {
    open("long.wav");
    player->Play();
    std::this_thread::sleep_for(milliseconds(300));
    server->stop();
    EXPECT_LT(msTaken([&] { player.reset(); }), 1000.0);
    server->resume();
}

TEST_P(Sound, StartUpWithAStalledServerFailsWithinTwoSeconds) {
    server->stop();
    player->FileName = "tone.wav";
    std::string text;
    const double ms = msTaken([&] { text = raised([&] { player->Open(); }); });
    EXPECT_EQ(text, "The sound server does not answer");
    // The player waits 1.5 s; the rest is slack for the sanitizer and memcheck builds, which
    // start the pulse thread slowly (2.05 s seen under memcheck).
    EXPECT_LT(ms, 2500.0);
    EXPECT_FALSE(player->isOpen());
    server->resume();
}

// With the server just back, the repeat check goes on: the alarm is heard on it within
// 2 s, and repeats.
void Sound::ringsOnTheServerBack() {
    Recorder recorder;
    const int replays = keepRinging(*player, milliseconds(2500));
    const auto spans = heard(recorder);
    ASSERT_FALSE(spans.empty()) << "the alarm stayed silent on the server that came back";
    EXPECT_LT(spans.front().begin, static_cast<std::size_t>(2 * Recorder::rate));
    EXPECT_GE(replays, 2) << "the repeat check stopped replaying";
}

// Down when the alarm starts, back a little later: Play does not wait on it, and it is heard.
void Sound::downAtTheAlarmIsHeardWhenBack() {
    open("tone.wav");
    server->kill();
    EXPECT_LT(msTaken([&] { player->Play(); }), 250.0);
    keepRinging(*player, milliseconds(500));
    server->start();
    ringsOnTheServerBack();
}

// Restarted while the alarm rings: heard again, and repeating.
void Sound::restartedWhileRingingIsHeardAgain() {
    open("tone.wav");
    player->Play();
    keepRinging(*player, milliseconds(1200));
    server->restart();
    ringsOnTheServerBack();
}

// Down when the count ends, back a little later: the alarm is heard within about a second.
TEST_P(Sound, AServerDownAtTheAlarmIsHeardWhenBack) {
    downAtTheAlarmIsHeardWhenBack();
}

// A server may refuse a stream while it lives on (PipeWire's PulseAudio service does
// when it has just come up): the alarm is tried again and heard once it is taken.
TEST_P(Sound, AStreamRefusedWhileRingingIsMadeAgain) {
    if (GetParam() == ServerKind::PipeWire)
        GTEST_SKIP() << "PipeWire plays a stream meant for a missing sink on the default one; its refusal "
                        "at start-up is met by AServerDownAtTheAlarmIsHeardWhenBack";
    ::setenv("PULSE_SINK", "later_out", 1); // a sink that is not there yet: the server refuses
    open("tone.wav");
    ::unsetenv("PULSE_SINK");
    player->Play();
    keepRinging(*player, milliseconds(600));
    run({"pactl", "load-module", "module-null-sink", "sink_name=later_out"});
    Recorder recorder("later_out");
    keepRinging(*player, milliseconds(1500));
    const auto spans = heard(recorder);
    ASSERT_FALSE(spans.empty()) << "the alarm stayed silent once the sink was there";
    EXPECT_LT(spans.front().begin, static_cast<std::size_t>(Recorder::rate));
}

// A server that goes away and comes back before the alarm: the sound was opened
// on the first one, and the alarm is heard on the second.
TEST_P(Sound, AServerBackBeforeTheAlarmIsReachedAtPlay) {
    open("long.wav");
    server->restart();
    Recorder recorder;
    player->Play();
    std::this_thread::sleep_for(milliseconds(1500));
    player->Close();
    EXPECT_FALSE(soundSpans(recorder.stop(), 441).empty()) << "the alarm was not heard on the new server";
}

// Restarted while the alarm rings: heard again, and repeating, on the new server.
TEST_P(Sound, AServerRestartedWhileRingingIsHeardAgain) {
    restartedWhileRingingIsHeardAgain();
}

// ---- Through ALSA's default device ----------------------------------------------

// ALSA's default device is the server's sink, through ALSA's PulseAudio plugin (libasound2-plugins),
// which finds the server as libpulse does: the device is recorded, and goes and comes back with it.
class AlsaSound : public Sound {
protected:
    void SetUp() override {
        server = std::make_unique<SoundServer>(GetParam());
        routeAlsaDefault(*server);
        folder = std::make_unique<SoundFolder>();
        player = std::make_unique<SoundPlayer>(sound::Stack{sound::openSoundFile, sound::alsaOutput});
    }
};

ON_BOTH_SERVERS(AlsaSound);

// Every copy whole and right behind the one before. A replay written after the device ran dry
// leaves some 180 ms of silence on PulseAudio; a busy machine may leave a few tens of ms (how
// short the joins are is the loop-gap benchmark's business).
TEST_P(AlsaSound, RepeatsWithoutAGap) {
    open("tone.wav");
    Recorder recorder;
    const int replays = ring(*player, microseconds(1000), milliseconds(3250));
    player->Close();
    const auto samples = recorder.stop();
    EXPECT_GE(replays, 5);
    for (const Span& gap : silentRuns(samples, Recorder::rate * 100 / 1000))
        ADD_FAILURE() << "a silence of " << gap.ms() << " ms at "
                      << static_cast<double>(gap.begin) * 1000.0 / Recorder::rate << " ms";
}

// Stop ends the sound at once, though the device holds a second of it: a Stop that let that
// play out would be heard some 1300 ms.
TEST_P(AlsaSound, StopSilencesAtOnce) {
    open("long.wav");
    Recorder recorder;
    player->Play();
    std::this_thread::sleep_for(milliseconds(300));
    player->Close();
    std::this_thread::sleep_for(milliseconds(700));
    const auto samples = recorder.stop();
    const auto spans = soundSpans(samples, 441);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_LT(spans[0].ms(), 600.0);
    EXPECT_GE(static_cast<double>(samples.size() - spans[0].end) * 1000.0 / Recorder::rate, 400.0);
}

TEST_P(AlsaSound, WithNoDeviceOpenFailsAsNothingToPlayThrough) {
    server->kill();
    player->FileName = "tone.wav";
    try {
        player->Open();
        ADD_FAILURE() << "opened with no device";
    } catch (const sound::NothingToConnectTo& e) {
        EXPECT_TRUE(e.Message().starts_with("No sound device to play through: ")) << e.Message();
    }
    EXPECT_FALSE(player->isOpen());
}

// The device gone while the alarm rings (the server behind it restarted) and back: heard
// again, and repeating. Gone when the alarm starts: heard once it is back.
TEST_P(AlsaSound, ADeviceLostWhileRingingIsHeardAgainWhenBack) {
    restartedWhileRingingIsHeardAgain();
}

TEST_P(AlsaSound, ADeviceGoneAtTheAlarmIsHeardWhenBack) {
    downAtTheAlarmIsHeardWhenBack();
}

// Nothing the window calls waits on the device's thread, whatever the device does.
TEST_P(AlsaSound, AStalledDeviceHoldsNoCall) {
    open("long.wav");
    player->Play();
    std::this_thread::sleep_for(milliseconds(300));
    server->stop();
    EXPECT_LT(msTaken([&] { player->Close(); }), 250.0) << "Stop";
    EXPECT_LT(msTaken([&] { player->Open(); }), 250.0);
    EXPECT_LT(msTaken([&] { player->Play(); }), 250.0) << "the alarm";
    EXPECT_LT(msTaken([&] { keepRinging(*player, milliseconds(100)); }), 250.0) << "the repeat check";
    EXPECT_LT(msTaken([&] { player->Close(); }), 250.0) << "Stop while ringing";
    server->resume();
}

// The alarm sound that the build puts beside the program: decoded without the
// encoder's delay and padding, and its end joins its start as smoothly as the
// samples around the joint join each other.
TEST(AlarmSound, LoopsWithoutAClick) {
    SF_INFO info{};
    SNDFILE* file = sf_open(ALARM_SOUND, SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(info.channels, 1);
    std::vector<float> s(static_cast<std::size_t>(info.frames));
    const sf_count_t n = sf_readf_float(file, s.data(), info.frames);
    sf_close(file);
    EXPECT_EQ(n, 3 * 44100);
    ASSERT_GT(n, 2000);

    // A click is a sudden bend in the wave: a large second difference.
    auto bend = [&](std::size_t i) {
        const std::size_t size = s.size();
        return std::fabs(s[(i + size - 1) % size] - 2 * s[i] + s[(i + 1) % size]);
    };
    float around = 0;
    for (std::size_t i = 1; i < 1000; ++i)
        around = std::max({around, bend(i), bend(s.size() - 1 - i)});
    EXPECT_LE(bend(s.size() - 1), 2 * around);
    EXPECT_LE(bend(0), 2 * around);
}
