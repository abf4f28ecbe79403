// SPDX-License-Identifier: GPL-3.0-or-later
// CPU used by the whole process while the alarm rings: the siren looped by the
// repeat check polled every 1 ms. The baseline is the same 1 ms poll of a
// player that never ends, so the difference is the sound's own cost. The server
// output, and ALSA's default device led to the same server by ALSA's PulseAudio
// plugin (whose own libpulse thread is then part of the cost).
#include "alsa_output.h"
#include "pulse_output.h"
#include "sound_file.h"
#include "sound_player.h"
#include "sound_server.h"

#include <sys/resource.h>

#include <cstdio>

using namespace testsupport;
using namespace std::chrono;

namespace {

constexpr auto ringFor = seconds(20);

struct SilentPlayer : core::Player {
    void Open() override {}
    void Close() override {}
    void Play() override {}
    std::int32_t Position() override { return 0; }
    std::int32_t Length() override { return 1; }
};

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Percent of one core while ringing `player` for the whole duration.
double percent(core::Player& player, int* replays) {
    const double cpu = cpuSeconds();
    const auto start = steady_clock::now();
    *replays = ring(player, microseconds(1000), duration_cast<milliseconds>(ringFor));
    const double wall = duration_cast<duration<double>>(steady_clock::now() - start).count();
    return (cpuSeconds() - cpu) / wall * 100.0;
}

void onServer(ServerKind kind) {
    SoundServer server(kind);
    routeAlsaDefault(server);
    SilentPlayer silent;
    int replays = 0;
    const double baseline = percent(silent, &replays);
    std::printf("== %s\n", name(kind));
    std::printf("1 ms poll alone (baseline):       %5.2f %% of one core\n", baseline);
    for (const auto& [what, output] :
         {std::pair<const char*, sound::OutputFactory>{"server", sound::pulseOutput},
          {"ALSA default", sound::alsaOutput}}) {
        SoundPlayer player{{sound::openSoundFile, output}};
        player.FileName = ALARM_SOUND;
        player.Open();
        const double ringing = percent(player, &replays);
        std::printf(
            "%-12s ringing syrena.mp3 %2lld s: %5.2f %% of one core (%d replays), the sound's own %5.2f %%\n",
            what, static_cast<long long>(ringFor.count()), ringing, replays, ringing - baseline);
    }
}

} // namespace

int main() {
    for (const ServerKind kind : {ServerKind::PulseAudio, ServerKind::PipeWire})
        onServer(kind);
}
