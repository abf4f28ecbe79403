// SPDX-License-Identifier: GPL-3.0-or-later
// Memory and descriptors of a ringing player over 100 restarts of its sound
// server: each is a lost connection, a reconnection and a new stream. The
// baseline is the same player after its first 10 restarts, in the same run.
#include "pulse_output.h"
#include "sound_file.h"
#include "sound_player.h"
#include "sound_server.h"

#include <dirent.h>

#include <cstdio>
#include <fstream>

using namespace testsupport;
using namespace std::chrono;

namespace {

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

int descriptors() {
    int n = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++n;
        ::closedir(dir);
    }
    return n - 3; // ".", ".." and the one opendir holds
}

// The repeat check until the position moves: with the old server gone it stands
// still, so a move is the sound playing on the new one.
bool ringsAgain(SoundPlayer& player, milliseconds within) {
    const auto end = steady_clock::now() + within;
    const std::int32_t first = player.Position();
    while (steady_clock::now() < end) {
        const std::int32_t position = player.Position();
        if (position == player.Length()) player.Play();
        if (position != first) return true;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return false;
}

void measure(ServerKind kind, const std::string& tone) {
    SoundServer server(kind);
    SoundPlayer player{{sound::openSoundFile, sound::pulseOutput}};
    player.FileName = tone;
    player.Open();
    player.Play();
    long baseKb = 0;
    int baseFds = 0, missed = 0;
    for (int i = 1; i <= 100; ++i) {
        server.restart();
        if (!ringsAgain(player, seconds(3))) ++missed;
        if (i == 10) {
            baseKb = residentKb();
            baseFds = descriptors();
        }
    }
    const long kb = residentKb();
    const int fds = descriptors();
    std::printf(
        "%-10s after 10 restarts: %6ld kB %3d fds   after 100: %6ld kB %3d fds   growth %+ld kB (ratio "
        "%.3f) %+d fds   not heard again: %d\n",
        name(kind), baseKb, baseFds, kb, fds, kb - baseKb,
        static_cast<double>(kb) / static_cast<double>(baseKb), fds - baseFds, missed);
}

} // namespace

int main() {
    const std::string dir = makeTempDir();
    const std::string tone = dir + "/tone.wav";
    run({"sox", "-D", "-n", "-r", "44100", "-c", "1", "-b", "16", tone, "synth", "0.5", "sine", "440"});
    for (const ServerKind kind : {ServerKind::PulseAudio, ServerKind::PipeWire})
        measure(kind, tone);
    removeTree(dir);
}
