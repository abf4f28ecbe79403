// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "alarm_loop.h"
#include "hearing.h"
#include "ports.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Real sound for tests and benchmarks: a private sound server (the end-to-end tests' own, started
// through `python3 -m testdesk serve`), a recorder of what it plays, heard by the rule of
// hearing.txt, and a driver for the alarm's repeat check.
namespace testsupport {

// The desktops' two servers of the PulseAudio protocol: PulseAudio itself, and
// PipeWire with WirePlumber and its PulseAudio service.
enum class ServerKind { PulseAudio, PipeWire };
const char* name(ServerKind kind);

// A private sound server with one null sink, "test_out", the default, in a fresh
// temporary directory. Starting it points this process's libpulse at it and nowhere else.
// The server and its session bus belong to a helper process that ends them when it ends, as it
// does when this process ends, however it ends.
class SoundServer {
public:
    // Throws std::runtime_error when the server does not come up.
    explicit SoundServer(ServerKind kind = ServerKind::PulseAudio);
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    void kill();    // the server dies on the spot, as a crash would
    void start();   // after kill(): a new server at the same address
    void restart(); // kill() then start()
    void stop();    // stalled with its socket open, as under a debugger (SIGSTOP)
    void resume();  // SIGCONT
    ServerKind kind() const { return m_kind; }
    const std::string& dir() const { return m_dir; }

private:
    // Sends a command to the helper; returns its answer, throws on an error or none.
    std::string command(const std::string& line);
    std::string answer();
    void endHelper();

    ServerKind m_kind;
    std::string m_dir;
    pid_t m_helper = -1;
    int m_toHelper = -1;
    int m_fromHelper = -1;
    std::string m_read; // what the helper printed past its last answer
};

// ALSA's default device leads to the server, through ALSA's PulseAudio plugin (libasound2-plugins),
// which finds the server as libpulse does: for a process that reads ALSA's configuration after this.
void routeAlsaDefault(const SoundServer& server);

// Records a sink's output, mono 16-bit at 44.1 kHz, on its own thread.
class Recorder {
public:
    static constexpr int rate = hearing::rate;

    explicit Recorder(const std::string& sink = "test_out"); // recording when it returns
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::vector<std::int16_t> stop();

private:
    void* m_simple = nullptr;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::int16_t> m_samples;
    std::thread m_thread;
};

// Samples at [begin, end).
struct Span {
    std::size_t begin;
    std::size_t end;
    double ms() const { return static_cast<double>(end - begin) * 1000.0 / Recorder::rate; }
};

// Silence, as hearing.txt has it: a sample of magnitude hearing::floor at most.
bool silent(std::int16_t sample);
// Stretches of sound parted by at least `minSilence` silent samples.
std::vector<Span> soundSpans(const std::vector<std::int16_t>& samples, std::size_t minSilence);
// Runs of at least `minRun` silent samples between the first and the last sound.
std::vector<Span> silentRuns(const std::vector<std::int16_t>& samples, std::size_t minRun);

double median(std::vector<double> values);

// Runs a program and waits for it; throws std::runtime_error when it fails.
void run(const std::vector<std::string>& argv);
std::string makeTempDir();
void removeTree(const std::string& path);

// Counts the replays that the repeat check asks for.
class CountingPlayer : public core::Player {
public:
    explicit CountingPlayer(core::Player& player)
        : m_player(player) {}
    void Open() override { m_player.Open(); }
    void Close() override { m_player.Close(); }
    void Play() override {
        m_player.Play();
        ++plays;
    }
    std::int32_t Position() override { return m_player.Position(); }
    std::int32_t Length() override { return m_player.Length(); }
    int plays = 0;

private:
    core::Player& m_player;
};

struct PolledSwitch : core::Switchable {
    void setEnabled(bool on) override { enabled = on; }
    bool enabled = false;
};

// The alarm as the program rings it: start, then the repeat check every
// `period` while T_Dzwiek is on, for `duration`. Returns the replays asked for.
int ring(core::Player& player, std::chrono::microseconds period, std::chrono::milliseconds duration);

} // namespace testsupport
