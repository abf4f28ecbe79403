// SPDX-License-Identifier: GPL-3.0-or-later
// Resident memory of a process that has a 10-minute sound open and playing,
// over one with the 3-second siren: the sound is streamed, never held whole.
#include "pulse_output.h"
#include "sound_file.h"
#include "sound_player.h"
#include "sound_server.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

using namespace testsupport;
using namespace std::chrono;

namespace {

long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

struct Rss {
    long lengthMs; // of the sound, as the player reports it
    long before;   // kB, before the player exists
    long playing;  // kB, two seconds into playing
    long peak;     // kB, highest so far
};

// In a fresh child process, so that neither file sees the other's memory.
Rss measure(const std::string& file) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        Rss r{0, statusKb("VmRSS:"), 0, 0};
        {
            SoundPlayer player{{sound::openSoundFile, sound::pulseOutput}};
            player.FileName = file;
            player.Open();
            player.Play();
            r.lengthMs = player.Length();
            std::this_thread::sleep_for(seconds(2));
            r.playing = statusKb("VmRSS:");
            r.peak = statusKb("VmHWM:");
        }
        const ssize_t ignored = ::write(fds[1], &r, sizeof r);
        (void)ignored;
        ::_exit(0);
    }
    Rss r{};
    if (::read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = {};
    ::waitpid(pid, nullptr, 0);
    ::close(fds[0]);
    ::close(fds[1]);
    return r;
}

} // namespace

int main() {
    SoundServer server;
    const std::string dir = makeTempDir();
    std::printf("encoding a 10-minute sound...\n");
    run({"sox", "-D", "-n", "-r", "44100", "-c", "1", "-b", "16", dir + "/siren.wav", "synth", "3", "sine",
         "500:1000"});
    run({"sox", "-D", dir + "/siren.wav", dir + "/long.wav", "repeat", "199"});
    run({"lame", "--quiet", "-b", "96", dir + "/long.wav", dir + "/long.mp3"});

    const Rss shortSound = measure(ALARM_SOUND);
    const Rss longSound = measure(dir + "/long.mp3");
    for (const Rss* r : {&shortSound, &longSound})
        std::printf("%7ld ms sound: before %6ld kB  playing %6ld kB  peak %6ld kB\n", r->lengthMs, r->before,
                    r->playing, r->peak);
    std::printf("10-minute sound over 3-second one: %+ld kB resident, %+ld kB peak\n",
                longSound.playing - shortSound.playing, longSound.peak - shortSound.peak);
    removeTree(dir);
}
