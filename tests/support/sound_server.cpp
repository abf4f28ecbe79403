// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound_server.h"

#include <fcntl.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace {

pid_t spawn(const std::vector<std::string>& argv, const std::string& output) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int out =
        output.empty() ? -1 : ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Whatever we start ends with us, even when a timeout kills us.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (out >= 0) ::close(out);
    if (pid < 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(errno));
    return pid;
}

bool accepts(const std::string& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof(addr.sun_path) - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

// Ends a child that we started, by its id; waits so no zombie is left.
void endChild(pid_t pid, int signal) {
    ::kill(pid, signal);
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Runs a program and returns what it printed; "" when it fails.
std::string runOutput(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return "";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return out;
}

} // namespace

const char* name(ServerKind kind) {
    return kind == ServerKind::PipeWire ? "PipeWire" : "PulseAudio";
}

std::string pipewirePulseConfig() {
    const std::filesystem::path cache = PIPEWIRE_PULSE_CACHE;
    const std::filesystem::path conf = cache / "usr/share/pipewire/pipewire-pulse.conf";
    if (std::filesystem::exists(conf)) return conf.string();
    // Unpacked beside the cache and renamed into place, so tests started side by side never see half of it.
    std::filesystem::create_directories(cache.parent_path());
    std::string work = (cache.parent_path() / "pipewire-pulse-XXXXXX").string();
    if (!::mkdtemp(work.data())) throw std::runtime_error("cannot make " + work);
    try {
        run({"sh", "-c",
             "cd '" + work +
                 "' && apt-get download -q pipewire-pulse && dpkg -x pipewire-pulse_*.deb unpacked"});
    } catch (const std::exception&) {
        removeTree(work);
        throw std::runtime_error("cannot fetch pipewire-pulse with apt-get download");
    }
    std::error_code lost; // another test may have put it there first
    std::filesystem::rename(std::filesystem::path(work) / "unpacked", cache, lost);
    removeTree(work);
    if (!std::filesystem::exists(conf))
        throw std::runtime_error("no " + conf.string() + " in pipewire-pulse");
    return conf.string();
}

SoundServer::SoundServer(ServerKind kind)
    : m_kind(kind)
    , m_dir(makeTempDir()) {
    const std::string runtime = m_dir + "/pulse";
    std::filesystem::create_directory(runtime);
    m_socket = runtime + "/native";
    // libpulse reads these when it connects: a private home, runtime dir and server.
    for (const char* var : {"PULSE_SINK", "PULSE_SOURCE", "PULSE_COOKIE", "PULSE_PROP", "PULSE_CLIENTCONFIG",
                            "PIPEWIRE_REMOTE"})
        ::unsetenv(var);
    ::setenv("HOME", m_dir.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_dir + "/config").c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + m_socket).c_str(), 1);
    try {
        start();
    } catch (...) {
        kill();
        removeTree(m_dir);
        throw;
    }
}

SoundServer::~SoundServer() {
    resume();
    for (auto pid = m_pids.rbegin(); pid != m_pids.rend(); ++pid)
        endChild(*pid, SIGTERM);
    removeTree(m_dir);
}

void SoundServer::start() {
    if (m_kind == ServerKind::PipeWire)
        startPipeWire();
    else
        startPulseAudio();
}

void SoundServer::startPulseAudio() {
    // norewinds: the sink never mixes ahead and takes it back, so the recording
    // holds exactly what was played, when it was played.
    m_pids.push_back(spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                            "--disable-shm=yes", "--log-target=stderr",
                            "--load=module-null-sink sink_name=test_out rate=44100 norewinds=1",
                            "--load=module-native-protocol-unix auth-anonymous=1 socket=" + m_socket},
                           m_dir + "/server.log"));
    waitForSocket(m_socket);
}

void SoundServer::startPipeWire() {
    const std::string conf = pipewirePulseConfig();
    if (m_pids.empty()) { // WirePlumber wants a session bus; it outlives restarts of the sound server
        const std::string bus = "unix:path=" + m_dir + "/bus";
        m_pids.push_back(spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus},
                               m_dir + "/bus.log"));
        waitForSocket(m_dir + "/bus");
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
        // The sink is part of the graph from PipeWire's start, as a desktop's devices are: a client
        // that connects the moment the PulseAudio service answers finds it there, the only one.
        const std::string snippets = m_dir + "/config/pipewire/pipewire.conf.d";
        std::filesystem::create_directories(snippets);
        std::ofstream(snippets + "/test_out.conf")
            << "context.objects = [ { factory = adapter args = { factory.name = support.null-audio-sink\n"
               "    node.name = test_out node.description = test_out media.class = Audio/Sink\n"
               "    object.linger = true audio.position = [ FL FR ] } } ]\n";
    }
    // Now and then, on a busy machine, the PulseAudio service takes its socket and then never
    // answers (WirePlumber logs "pending linkable(s) not activated"): such a start is ended and
    // made again, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        m_pids.push_back(spawn({"pipewire"}, m_dir + "/server.log"));
        waitForSocket(m_dir + "/pipewire-0");
        m_pids.push_back(spawn({"wireplumber"}, m_dir + "/server.log"));
        m_pids.push_back(spawn({"pipewire", "-c", conf}, m_dir + "/server.log"));
        waitForSocket(m_socket);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        while (std::chrono::steady_clock::now() < deadline) {
            if (runOutput({"timeout", "2", "pactl", "get-default-sink"}).rfind("test_out", 0) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill();
    }
    throw std::runtime_error("the PipeWire sink test_out did not become the default");
}

void SoundServer::waitForSocket(const std::string& socket) {
    for (int i = 0; i < 1500; ++i) {
        if (accepts(socket)) return;
        for (const pid_t pid : m_pids) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                std::erase(m_pids, pid);
                throw std::runtime_error("the test sound server did not start");
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the test sound server did not start");
}

// Everything but the session bus: the sound server as a whole.
void SoundServer::kill() {
    resume();
    const std::size_t keep = m_kind == ServerKind::PipeWire && !m_pids.empty() ? 1 : 0;
    while (m_pids.size() > keep) {
        endChild(m_pids.back(), SIGKILL);
        m_pids.pop_back();
    }
}

void SoundServer::restart() {
    kill();
    start();
}

void SoundServer::stop() {
    for (std::size_t i = m_kind == ServerKind::PipeWire ? 1 : 0; i < m_pids.size(); ++i)
        ::kill(m_pids[i], SIGSTOP);
}

void SoundServer::resume() {
    for (const pid_t pid : m_pids)
        ::kill(pid, SIGCONT);
}

Recorder::Recorder(const std::string& sink) {
    const pa_sample_spec format{PA_SAMPLE_S16LE, rate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(rate / 100 * 2); // 10 ms
    int error = 0;
    pa_simple* simple =
        pa_simple_new(nullptr, "czasomierzak-tests", PA_STREAM_RECORD, (sink + ".monitor").c_str(), "monitor",
                      &format, nullptr, &attr, &error);
    if (!simple) throw std::runtime_error(std::string("cannot record: ") + pa_strerror(error));
    m_simple = simple;
    m_thread = std::thread([this, simple] {
        std::vector<std::int16_t> chunk(rate / 100);
        while (!m_stop) {
            if (pa_simple_read(simple, chunk.data(), chunk.size() * sizeof(std::int16_t), nullptr) < 0)
                return;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_samples.insert(m_samples.end(), chunk.begin(), chunk.end());
        }
    });
}

Recorder::~Recorder() {
    stop();
}

std::vector<std::int16_t> Recorder::stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_simple) pa_simple_free(static_cast<pa_simple*>(m_simple));
    m_simple = nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples;
}

bool silent(std::int16_t sample) {
    return sample >= -16 && sample <= 16;
}

std::vector<Span> soundSpans(const std::vector<std::int16_t>& samples, std::size_t minSilence) {
    std::vector<Span> spans;
    std::size_t quiet = minSilence; // silent samples just seen
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (silent(samples[i])) {
            ++quiet;
            continue;
        }
        if (quiet >= minSilence || spans.empty())
            spans.push_back({i, i + 1});
        else
            spans.back().end = i + 1;
        quiet = 0;
    }
    return spans;
}

std::vector<Span> silentRuns(const std::vector<std::int16_t>& samples, std::size_t minRun) {
    std::vector<Span> runs;
    const auto spans = soundSpans(samples, 1);
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].begin - spans[i - 1].end >= minRun) runs.push_back({spans[i - 1].end, spans[i].begin});
    }
    return runs;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

void run(const std::vector<std::string>& argv) {
    const pid_t pid = spawn(argv, "");
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
}

std::string makeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "czasomierzak-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
    return pattern;
}

void removeTree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

int ring(core::Player& player, std::chrono::microseconds period, std::chrono::milliseconds duration) {
    CountingPlayer counted(player);
    PolledSwitch T_Dzwiek;
    core::AlarmLoop alarm(counted, T_Dzwiek);
    alarm.start();
    const auto end = std::chrono::steady_clock::now() + duration;
    auto next = std::chrono::steady_clock::now();
    while (next < end) {
        // A late tick is not made up for, as with a real timer.
        next = std::max(next + period, std::chrono::steady_clock::now());
        std::this_thread::sleep_until(next);
        if (T_Dzwiek.enabled) alarm.T_DzwiekTimer();
    }
    return counted.plays - 1;
}

} // namespace testsupport
