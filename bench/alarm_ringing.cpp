// SPDX-License-Identifier: GPL-3.0-or-later
// The real main window ringing, on the offscreen platform with a private sound
// server: the silence between a sound's end and its replay as heard at the server,
// and the process's CPU while it rings. The repeat check is measured paced, as the
// program runs it, and, as the baseline in the same run, ticking every 1 ms.
#include "czasomierzak.h"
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
#include <string>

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

// Context switches of each of the process's threads by name: how often each wakes.
std::map<std::string, long> switches() {
    std::map<std::string, long> byThread;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        std::string line, name;
        long count = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Name:\t", 0) == 0) name = line.substr(6);
            if (line.find("ctxt_switches:\t") != std::string::npos)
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

// Start with the field at 0: the alarm begins on the first tick, one second later.
Figures ring(int seconds) {
    Form1->C_ZaIle->SetValue(0);
    Form1->Button1Click(nullptr);
    spin(1300);
    // CPU first, with nothing else in the process; the recorder would count too.
    const auto woke = switches();
    const double before = cpuSeconds();
    spin(seconds * 1000);
    const double used = cpuSeconds() - before;
    const auto wakeups = perSecond(woke, seconds);
    Recorder recorder;
    spin(5000);
    Form1->Button2Click(nullptr);
    spin(100);
    Figures f{100.0 * used / seconds, {}, wakeups};
    for (const Span& run : silentRuns(recorder.stop(), 3))
        f.gaps.push_back(run.ms());
    return f;
}

void report(const char* name, const Figures& f) {
    std::printf("%-28s CPU %5.2f %% of one core   gaps %2zu  median %5.2f ms  max %5.2f ms\n", name,
                f.cpuPercent, f.gaps.size(), median(f.gaps),
                f.gaps.empty() ? 0.0 : *std::max_element(f.gaps.begin(), f.gaps.end()));
    std::printf("%-28s wake-ups a second:", "");
    for (const auto& [thread, rate] : f.wakeups)
        if (rate >= 0.5) std::printf("  %s %.1f", thread.c_str(), rate);
    std::printf("\n");
}

} // namespace

int main(int argc, char* argv[]) {
    // One process a server: the application and the form are made once in a process.
    const std::string secondsArg = argc > 1 ? argv[1] : "10";
    if (argc < 3) {
        for (const char* kind : {"PulseAudio", "PipeWire"}) {
            std::printf("== %s\n", kind);
            std::fflush(stdout);
            const pid_t child = fork();
            if (child == 0) {
                execl("/proc/self/exe", argv[0], secondsArg.c_str(), kind, static_cast<char*>(nullptr));
                _exit(127);
            }
            waitpid(child, nullptr, 0);
        }
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    SoundServer server(std::string(argv[2]) == "PipeWire" ? ServerKind::PipeWire : ServerKind::PulseAudio);
    const std::string dir = makeTempDir();
    // A 0.5 s tone of whole periods under the alarm's name: ten replays in five seconds.
    run({"sox", "-D", "-n", "-r", "44100", "-c", "1", "-b", "16", "-t", "wav", dir + "/syrena.mp3", "synth",
         "0.5", "sine", "440"});
    if (chdir(dir.c_str()) != 0) return 1;

    TApplication application(argc, argv);
    Application->CreateForm(Form1);
    Form1->Window()->show();
    spin(500);

    const int seconds = std::atoi(argv[1]);
    const auto woke = switches();
    const double before = cpuSeconds();
    spin(seconds * 1000);
    const Figures idle{100.0 * (cpuSeconds() - before) / seconds, {}, perSecond(woke, seconds)};

    const Figures paced = ring(seconds);
    auto pacer = std::move(Form1->T_Dzwiek->Pacer);
    Form1->T_Dzwiek->Pacer = nullptr;
    const Figures everyMs = ring(seconds);
    Form1->T_Dzwiek->Pacer = std::move(pacer);

    report("window idle", idle);
    report("ringing, paced check", paced);
    report("ringing, 1 ms check", everyMs);
    std::printf("ringing CPU, paced / 1 ms check: %.2f\n", paced.cpuPercent / everyMs.cpuPercent);
    removeTree(dir);
}
