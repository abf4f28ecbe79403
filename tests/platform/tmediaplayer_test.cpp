// SPDX-License-Identifier: GPL-3.0-or-later
// The player against a real sound server: a private PulseAudio daemon whose
// null sink is recorded, so the tests hear what the player plays.
#include "exceptions.h"
#include "sound_server.h"
#include "tmediaplayer.h"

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
        // A real MP3 header followed by bytes that decode to nothing.
        std::ifstream("syrena.mp3", std::ios::binary).read(m_header, sizeof m_header);
        std::ofstream damaged("damaged.mp3", std::ios::binary);
        damaged.write(m_header, sizeof m_header);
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
bool reachesTheEnd(TMediaPlayer& player, milliseconds within = milliseconds(5000)) {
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
    TMediaPlayer player;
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
    EXPECT_EQ(raised([&] { player.Open(); }), GetParam().text);
    EXPECT_FALSE(player.isOpen());
    EXPECT_EQ(raised([&] { player.Length(); }), "No MCI device open");
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenFails,
    ::testing::Values(
        FailCase{"missing", "syrena2.mp3", "The sound file syrena2.mp3 was not found"},
        FailCase{"missing_folder", "gone/syrena.mp3", "The sound file gone/syrena.mp3 was not found"},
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

// ---- With a sound server ---------------------------------------------------

class Sound : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = std::make_unique<SoundServer>();
        folder = std::make_unique<SoundFolder>();
    }
    static void TearDownTestSuite() {
        folder.reset();
        server.reset();
    }
    static std::unique_ptr<SoundServer> server;
    static std::unique_ptr<SoundFolder> folder;

    void open(const char* name) {
        player.FileName = name;
        player.Open();
    }
    TMediaPlayer player;
};
std::unique_ptr<SoundServer> Sound::server;
std::unique_ptr<SoundFolder> Sound::folder;

TEST_F(Sound, OpensByBareNameStandingAtTheStart) {
    open("syrena.mp3");
    EXPECT_TRUE(player.isOpen());
    EXPECT_EQ(player.Position(), 0);
    // The encoder's delay and padding are not part of the sound.
    EXPECT_EQ(player.Length(), 500);
    open("tone.wav");
    EXPECT_EQ(player.Length(), 500);
}

TEST_F(Sound, PlaysTheSoundOnceAndStaysAtItsEnd) {
    open("burst.wav");
    Recorder recorder;
    player.Play();
    ASSERT_TRUE(reachesTheEnd(player));
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(player.Position(), player.Length());
    const auto spans = heard(recorder);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_NEAR(spans[0].ms(), 150.0, 3.0);
}

TEST_F(Sound, RingingRepeatsTheWholeSound) {
    open("burst.wav");
    Recorder recorder;
    const int replays = ring(player, microseconds(1000), milliseconds(1400));
    player.Close();
    const auto spans = heard(recorder);
    EXPECT_GE(replays, 3);
    ASSERT_GE(spans.size(), 4u);
    for (std::size_t i = 0; i + 1 < spans.size(); ++i) {
        EXPECT_NEAR(spans[i].ms(), 150.0, 3.0) << "copy " << i;
        const double period =
            static_cast<double>(spans[i + 1].begin - spans[i].begin) * 1000.0 / Recorder::rate;
        EXPECT_GE(period, 249.0) << "copy " << i;
        EXPECT_LE(period, 400.0) << "copy " << i;
    }
}

TEST_F(Sound, StopSilencesAndTheNextAlarmStartsFromTheBeginning) {
    open("half.wav");
    Recorder recorder;
    player.Play();
    std::this_thread::sleep_for(milliseconds(60));
    player.Close();
    player.Open();
    EXPECT_EQ(player.Position(), 0);
    std::this_thread::sleep_for(milliseconds(200));
    player.Play();
    ASSERT_TRUE(reachesTheEnd(player));
    const auto spans = heard(recorder);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_LT(spans[0].ms(), 450.0); // cut short
    EXPECT_NEAR(spans[1].ms(), 500.0, 3.0);
}

class Silencing : public Sound, public ::testing::WithParamInterface<bool> {};

TEST_P(Silencing, EndsTheSoundAtOnce) {
    const bool destroy = GetParam();
    auto doomed = std::make_unique<TMediaPlayer>();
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

INSTANTIATE_TEST_SUITE_P(By, Silencing, ::testing::Values(false, true),
                         [](const auto& row) { return row.param ? "destruction" : "close"; });

TEST_F(Sound, ASoundCutShortEndsWhereTheDecoderStops) {
    open("truncated.mp3");
    const std::int32_t announced = player.Length();
    player.Play();
    ASSERT_TRUE(reachesTheEnd(player)) << "the repeat check would wait forever";
    EXPECT_LT(player.Length(), announced);
}

TEST_F(Sound, AnEmptySoundIsAtItsEndAtOnce) {
    open("zero.wav");
    EXPECT_EQ(player.Length(), 0);
    EXPECT_EQ(player.Position(), 0);
    player.Play();
    player.Play();
    EXPECT_EQ(player.Position(), 0);
}

// A server that dies while the alarm rings: silence, no crash, no hang, and
// a clear text when the sound is opened again.
TEST(SoundServerDeath, LeavesThePlayerSilentAndReopeningFails) {
    auto server = std::make_unique<SoundServer>();
    SoundFolder folder;
    TMediaPlayer player;
    player.FileName = "long.wav";
    player.Open();
    player.Play();
    std::this_thread::sleep_for(milliseconds(200));
    server->kill();
    std::this_thread::sleep_for(milliseconds(200));
    for (int tick = 0; tick < 100; ++tick) {
        if (player.Position() == player.Length()) player.Play();
        std::this_thread::sleep_for(milliseconds(1));
    }
    player.Close();
    const std::string text = raised([&] { player.Open(); });
    EXPECT_EQ(text.rfind("No sound server to play through: ", 0), 0u) << text;
    EXPECT_FALSE(player.isOpen());
}

// A server that goes away and comes back before the alarm: the sound is opened
// while the first one runs, and the alarm is still heard on the second.
TEST(SoundServerDeath, AServerBackBeforeTheAlarmIsReachedAtPlay) {
    auto server = std::make_unique<SoundServer>();
    SoundFolder folder;
    TMediaPlayer player;
    player.FileName = "long.wav";
    player.Open();
    server->kill();
    server = std::make_unique<SoundServer>();
    Recorder recorder;
    player.Play();
    std::this_thread::sleep_for(milliseconds(500));
    player.Close();
    EXPECT_FALSE(soundSpans(recorder.stop(), 441).empty()) << "the alarm was not heard on the new server";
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
