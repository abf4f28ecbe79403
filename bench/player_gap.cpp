// SPDX-License-Identifier: GPL-3.0-or-later
// Silence between the end of the sound and its replay, heard at the server's
// output, with the repeat check polled every 1 ms and, as a baseline, every
// 15.6 ms (the coarse system timer the alarm was first written for); and the
// same through ALSA's default device, which ALSA's PulseAudio plugin leads to
// the same server.
#include "alsa_output.h"
#include "pulse_output.h"
#include "sound_file.h"
#include "sound_player.h"
#include "sound_server.h"

#include <algorithm>
#include <cstdio>

using namespace testsupport;
using namespace std::chrono;

namespace {

struct Figures {
    int replays;
    std::vector<double> gaps; // ms, one a replay
};

Figures measure(const std::string& file, microseconds period, int loops, int soundMs,
                sound::OutputFactory output = sound::pulseOutput) {
    SoundPlayer player{{sound::openSoundFile, std::move(output)}};
    player.FileName = file;
    player.Open();
    Recorder recorder;
    std::this_thread::sleep_for(milliseconds(100));
    const int replays = ring(player, period, milliseconds(loops * soundMs + soundMs / 2));
    player.Close();
    std::this_thread::sleep_for(milliseconds(100));
    const auto samples = recorder.stop();

    Figures f{replays, {}};
    for (const Span& run : silentRuns(samples, 3))
        f.gaps.push_back(run.ms());
    // A replay that left no silence at all is a gap of 0.
    while (static_cast<int>(f.gaps.size()) < replays)
        f.gaps.push_back(0.0);
    return f;
}

void report(const char* name, const Figures& f) {
    std::printf("%-34s replays %2d  silences %2zu  gap median %6.2f ms  max %6.2f ms\n", name, f.replays,
                f.gaps.size(), median(f.gaps),
                f.gaps.empty() ? 0.0 : *std::max_element(f.gaps.begin(), f.gaps.end()));
}

void onServer(ServerKind kind, const std::string& tone) {
    SoundServer server(kind);
    routeAlsaDefault(server);
    std::printf("== %s\n", name(kind));
    const Figures fast = measure(tone, microseconds(1000), 10, 500);
    const Figures slow = measure(tone, microseconds(15600), 10, 500);
    const Figures siren = measure(ALARM_SOUND, microseconds(1000), 4, 3000);
    const Figures alsaTone = measure(tone, microseconds(1000), 10, 500, sound::alsaOutput);
    const Figures alsaSiren = measure(ALARM_SOUND, microseconds(1000), 4, 3000, sound::alsaOutput);
    report("tone, poll 1 ms", fast);
    report("tone, poll 15.6 ms (baseline)", slow);
    report("syrena.mp3, poll 1 ms", siren);
    report("ALSA default: tone, poll 1 ms", alsaTone);
    report("ALSA default: syrena.mp3, 1 ms", alsaSiren);
    if (median(slow.gaps) > 0)
        std::printf("gap ratio, 1 ms poll / 15.6 ms poll: %.3f\n", median(fast.gaps) / median(slow.gaps));
}

} // namespace

int main() {
    const std::string dir = makeTempDir();
    const std::string tone = dir + "/tone.wav";
    // 220 whole periods: the copies join without a step in the wave.
    run({"sox", "-D", "-n", "-r", "44100", "-c", "1", "-b", "16", tone, "synth", "0.5", "sine", "440"});

    for (const ServerKind kind : {ServerKind::PulseAudio, ServerKind::PipeWire})
        onServer(kind, tone);
    removeTree(dir);
}
