// SPDX-License-Identifier: GPL-3.0-or-later
// "Stop" while the siren plays: Close then Open, as the button does it, timed on the calling
// thread; the first Open, which also connects to the server, is shown for comparison. Then what
// Stop lets be heard: the sound's length as recorded less the time from Play to Close, that is
// how much longer the sound took to end after Close than to begin after Play. For the server
// output and for ALSA's default device, which ALSA's PulseAudio plugin leads to the same server.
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

double msSince(steady_clock::time_point start) {
    return duration_cast<duration<double, std::milli>>(steady_clock::now() - start).count();
}

void calls(const char* what, const sound::OutputFactory& output) {
    SoundPlayer player{{sound::openSoundFile, output}};
    player.FileName = ALARM_SOUND;
    const auto first = steady_clock::now();
    player.Open();
    const double firstOpen = msSince(first);

    std::vector<double> stops;
    for (int i = 0; i < 40; ++i) {
        player.Play();
        std::this_thread::sleep_for(milliseconds(50));
        const auto start = steady_clock::now();
        player.Close();
        player.Open();
        stops.push_back(msSince(start));
    }
    std::printf("%-13s first Open (connects):         %6.2f ms\n", what, firstOpen);
    std::printf("%-13s Stop (Close + Open) call:      median %6.2f ms  max %6.2f ms  (%zu stops)\n", what,
                median(stops), *std::max_element(stops.begin(), stops.end()), stops.size());
}

void heard(const char* what, const sound::OutputFactory& output) {
    SoundPlayer player{{sound::openSoundFile, output}};
    player.FileName = ALARM_SOUND;
    player.Open();
    std::vector<double> after;
    for (int i = 0; i < 10; ++i) {
        Recorder recorder;
        std::this_thread::sleep_for(milliseconds(100));
        const auto play = steady_clock::now();
        player.Play();
        std::this_thread::sleep_for(milliseconds(400));
        const double played = msSince(play);
        player.Close();
        player.Open();
        std::this_thread::sleep_for(milliseconds(700));
        const auto spans = soundSpans(recorder.stop(), 441);
        if (spans.size() == 1) after.push_back(spans[0].ms() - played);
    }
    std::printf(
        "%-13s heard after Stop, less the start's latency: median %6.2f ms  max %6.2f ms  (%zu of 10)\n",
        what, median(after), after.empty() ? 0.0 : *std::max_element(after.begin(), after.end()),
        after.size());
}

} // namespace

int main() {
    SoundServer server;
    routeAlsaDefault(server);
    calls("server", sound::pulseOutput);
    calls("ALSA default", sound::alsaOutput);
    heard("server", sound::pulseOutput);
    heard("ALSA default", sound::alsaOutput);
}
