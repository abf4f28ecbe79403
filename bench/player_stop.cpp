// SPDX-License-Identifier: GPL-3.0-or-later
// "Stop" while the siren plays: Close then Open, as the button does it.
// The first Open, which also connects to the server, is shown for comparison.
#include "pulse_output.h"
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

} // namespace

int main() {
    SoundServer server;
    SoundPlayer player{sound::pulseOutput};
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
    std::printf("first Open (connects to the server): %6.2f ms\n", firstOpen);
    std::printf("Stop (Close + Open) while playing:   median %6.2f ms  max %6.2f ms  (%zu stops)\n",
                median(stops), *std::max_element(stops.begin(), stops.end()), stops.size());
}
