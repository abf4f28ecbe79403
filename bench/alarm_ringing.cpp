// SPDX-License-Identifier: GPL-3.0-or-later
// The real main window counting and ringing the shipped alarm sound, on the offscreen
// platform with a private sound server: how often each thread wakes, the silence between
// a sound's end and its replay as heard at the server, and the process's CPU. Each server
// is run twice, in a process each: with the alarm's cadence as it is now, and as the
// baseline with the cadence it had before (the window's sleeps cut at 100 ms, the stream
// refilled every 250 ms with the server's timing reports every 100 ms). The repeat check
// ticking every 1 ms is the CPU baseline. Then the program as it runs where no sound server
// answers: through ALSA's default device, which ALSA's PulseAudio plugin leads to PulseAudio,
// beside the server output on the same server. The plugin's own threads (its libpulse main loop)
// are the route's cost, not the output's: on a bare ALSA machine (dmix) they are not there.
// Usage: alarm_ringing [seconds]
#include "alsa_output.h"
#include "cadence.h"
#include "czasomierzak.h"
#include "media_player_control.h"
#include "output_choice.h"
#include "pulse_output.h"
#include "sound_file.h"
#include "sound_server.h"
#include "tapplication.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

double cpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Voluntary context switches of each of the process's threads by name: how often each went to
// sleep, so how often it was woken. Switches forced by other load on the machine are left out.
std::map<std::string, long> switches() {
    std::map<std::string, long> byThread;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        std::string line, name;
        long count = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Name:\t", 0) == 0) name = line.substr(6);
            if (line.rfind("voluntary_ctxt_switches:\t", 0) == 0)
                count += std::stol(line.substr(line.find('\t')));
        }
        byThread[name] += count;
    }
    return byThread;
}

struct Figures {
    double cpuPercent;
    std::vector<double> gaps;
    std::map<std::string, double> wakeups; // per second, by thread
};

std::map<std::string, double> perSecond(const std::map<std::string, long>& before, int seconds) {
    std::map<std::string, double> rates;
    for (const auto& [name, count] : switches()) {
        const auto was = before.find(name);
        rates[name] = static_cast<double>(count - (was == before.end() ? 0 : was->second)) / seconds;
    }
    return rates;
}

// Starts a countdown of `from` and measures the window's CPU and wake-ups over `seconds`,
// with nothing else in the process (a recorder would count too).
Figures started(int from, int seconds) {
    Form1->C_ZaIle->SetValue(from);
    Form1->Button1Click(nullptr);
    spin(1300);
    const auto woke = switches();
    const double before = cpuSeconds();
    spin(seconds * 1000);
    const double used = cpuSeconds() - before;
    return {100.0 * used / seconds, {}, perSecond(woke, seconds)};
}

// Start with the field at 0: the alarm begins on the first tick, one second later.
Figures ring(int seconds) {
    Figures f = started(0, seconds);
    Recorder recorder;
    spin(3 * Form1->MP1->Length() + 500); // three replays heard
    Form1->Button2Click(nullptr);
    spin(100);
    for (const Span& run : silentRuns(recorder.stop(), 3))
        f.gaps.push_back(run.ms());
    return f;
}

// A countdown far from its end: what the window does while it counts.
Figures count(int seconds) {
    const Figures f = started(600, seconds);
    Form1->Button2Click(nullptr);
    spin(100);
    return f;
}

double total(const std::map<std::string, double>& rates) {
    return std::accumulate(rates.begin(), rates.end(), 0.0,
                           [](double sum, const auto& r) { return sum + r.second; });
}

// One line a phase for the parent to compare: phase, CPU, gaps, median gap, total, then thread=rate.
void save(std::FILE* out, const char* phase, const Figures& f) {
    std::fprintf(out, "%s %.3f %zu %.3f %.3f", phase, f.cpuPercent, f.gaps.size(), median(f.gaps),
                 total(f.wakeups));
    for (const auto& [thread, rate] : f.wakeups)
        if (rate >= 0.05) {
            std::string name = thread;
            std::replace(name.begin(), name.end(), ' ', '_');
            std::fprintf(out, " %s=%.2f", name.c_str(), rate);
        }
    std::fprintf(out, "\n");
}

void report(const char* name, const Figures& f) {
    std::printf("%-28s CPU %5.2f %% of one core   gaps %2zu  median %5.2f ms  max %5.2f ms\n", name,
                f.cpuPercent, f.gaps.size(), median(f.gaps),
                f.gaps.empty() ? 0.0 : *std::max_element(f.gaps.begin(), f.gaps.end()));
    std::printf("%-28s wake-ups a second:", "");
    for (const auto& [thread, rate] : f.wakeups)
        if (rate >= 0.5) std::printf("  %s %.1f", thread.c_str(), rate);
    std::printf("   all %.1f\n", total(f.wakeups));
}

struct Saved {
    double cpu = 0, gaps = 0, gapMedian = 0, all = 0;
    std::map<std::string, double> threads;
};

std::map<std::string, Saved> load(const std::string& file) {
    std::map<std::string, Saved> phases;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string phase, word;
        Saved s;
        words >> phase >> s.cpu >> s.gaps >> s.gapMedian >> s.all;
        while (words >> word)
            s.threads[word.substr(0, word.find('='))] = std::stod(word.substr(word.find('=') + 1));
        phases[phase] = s;
    }
    return phases;
}

void compare(const std::string& beforeFile, const std::string& nowFile, const char* names = "before / now") {
    auto before = load(beforeFile), now = load(nowFile);
    std::printf("-- wake-ups a second, all threads: %s (ratio of the second to the first)\n", names);
    for (const char* phase : {"idle", "counting", "ringing"}) {
        const Saved& b = before[phase];
        const Saved& n = now[phase];
        std::printf("   %-9s %6.1f / %5.1f  (%.2f)   CPU %5.2f / %5.2f %%   silences %2.0f / %2.0f\n", phase,
                    b.all, n.all, b.all > 0 ? n.all / b.all : 0.0, b.cpu, n.cpu, b.gaps, n.gaps);
        std::map<std::string, std::pair<double, double>> threads;
        for (const auto& [t, r] : b.threads)
            threads[t].first = r;
        for (const auto& [t, r] : n.threads)
            threads[t].second = r;
        for (const auto& [t, r] : threads)
            if (r.first >= 0.5 || r.second >= 0.5)
                std::printf("     %-16s %6.1f / %5.1f\n", t.c_str(), r.first, r.second);
    }
}

void runChild(const char* self, const std::string& seconds, const char* kind, const char* cadence,
              const std::string& out) {
    std::printf("== %s, cadence %s\n", kind, cadence);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        execl("/proc/self/exe", self, seconds.c_str(), kind, cadence, out.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    waitpid(child, nullptr, 0);
}

} // namespace

int main(int argc, char* argv[]) {
    // One process a server and cadence: the application and the form are made once in a process.
    const std::string secondsArg = argc > 1 ? argv[1] : "10";
    if (argc < 5) {
        const std::string results = makeTempDir();
        for (const char* kind : {"PulseAudio", "PipeWire"}) {
            const std::string before = results + "/" + kind + ".before", now = results + "/" + kind + ".now";
            runChild(argv[0], secondsArg, kind, "before", before);
            runChild(argv[0], secondsArg, kind, "now", now);
            std::printf("== %s\n", kind);
            compare(before, now);
        }
        const std::string alsa = results + "/alsa.now";
        runChild(argv[0], secondsArg, "PulseAudio", "alsa", alsa);
        std::printf("== the server output / ALSA's default device, both on PulseAudio\n");
        compare(results + "/PulseAudio.now", alsa, "server output / ALSA");
        removeTree(results);
        return 0;
    }
    const bool before = std::string(argv[3]) == "before";
    TMediaPlayer::stack() = {sound::openSoundFile,
                             before ? sound::pacedPulseOutput({std::chrono::milliseconds{250}, true})
                                    : sound::serverElseDevice(sound::pulseOutput, sound::alsaOutput)};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    SoundServer server(std::string(argv[2]) == "PipeWire" ? ServerKind::PipeWire : ServerKind::PulseAudio);
    const std::string serverAddress = std::getenv("PULSE_SERVER");
    if (std::string(argv[3]) == "alsa") {
        // The program's libpulse finds no server; ALSA's default device leads to this one.
        std::ofstream(server.dir() + "/.asoundrc")
            << "pcm.!default { type pulse server \"" << serverAddress << "\" }\n";
        setenv("PULSE_SERVER", ("unix:" + server.dir() + "/no-server-here").c_str(), 1);
    }
    const std::string dir = makeTempDir();
    std::filesystem::copy_file(ALARM_SOUND, dir + "/syrena.mp3");
    if (chdir(dir.c_str()) != 0) return 1;

    TApplication application(argc, argv);
    Application->CreateForm(Form1);
    setenv("PULSE_SERVER", serverAddress.c_str(), 1); // the choice is made: the recorder's server
    Form1->Window()->show();
    spin(500);
    if (before) {
        // The window's sleeps as they were: never longer than 100 ms.
        Form1->T_Dzwiek->Pacer = [pacer = Form1->T_Dzwiek->Pacer] {
            return std::min(pacer(), 100 + core::cadence::wakeLeadMs);
        };
    }

    const int seconds = std::atoi(argv[1]);
    const auto woke = switches();
    const double cpuBefore = cpuSeconds();
    spin(seconds * 1000);
    const Figures idle{100.0 * (cpuSeconds() - cpuBefore) / seconds, {}, perSecond(woke, seconds)};
    const Figures counting = count(seconds);
    const Figures paced = ring(seconds);

    std::FILE* out = std::fopen(argv[4], "w");
    if (!out) return 1;
    save(out, "idle", idle);
    save(out, "counting", counting);
    save(out, "ringing", paced);
    std::fclose(out);
    report("window idle", idle);
    report("counting", counting);
    report("ringing, paced check", paced);
    if (!before) {
        Form1->T_Dzwiek->Pacer = nullptr;
        const Figures everyMs = ring(seconds);
        report("ringing, 1 ms check", everyMs);
        std::printf("ringing CPU, paced / 1 ms check: %.2f\n", paced.cpuPercent / everyMs.cpuPercent);
    }
    std::fflush(stdout);
    removeTree(dir);
}
