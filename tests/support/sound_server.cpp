// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound_server.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testsupport {

namespace {

// Runs a real sound server for the tests through a Python helper process, and measures what is
// heard from it. Constructing a SoundServer makes a private directory, points this process's
// environment at it and starts the helper; from then on each command is one line down a pipe and
// one line back. Clients find the server through that environment, so they must connect after it
// is up. A Recorder collects what a sink plays on a thread of its own, and the functions after it
// turn the samples into spans of sound and silence. The last one drives the alarm loop in real
// time and counts its plays.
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

// Starts the server helper, `python3 -m testdesk serve KIND`, its input and output on pipes.
pid_t spawnHelper(ServerKind kind, const std::string& dir, int& toHelper, int& fromHelper) {
    int in[2];
    int out[2];
    // Close-on-exec matters here: a helper that inherited the writing end of its own input would
    // never see that input end, which is how endHelper() asks it to finish. The copies dup2 makes
    // in the child do not carry the flag, so they survive the exec.
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error("cannot make a pipe");
    }
    // Everything is made before the fork: the child only execs.
    std::vector<std::string> env{"PYTHONPATH=" TESTDESK_PATH, "PYTHONDONTWRITEBYTECODE=1", "TMPDIR=" + dir};
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The caller's own Python settings and TMPDIR are left out, so the three entries above are
        // the only ones of their kind.
        if (entry.rfind("PYTHON", 0) != 0 && entry.rfind("TMPDIR=", 0) != 0) env.push_back(entry);
    }
    std::vector<char*> envp;
    // Pointers are taken only once env has stopped growing, since push_back may move the strings.
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string python = "/usr/bin/python3"; // Debian's: the package testdesk wants its modules
    std::string module = "-m";
    std::string package = "testdesk";
    std::string serve = "serve";
    std::string which = kind == ServerKind::PipeWire ? "pipewire" : "pulseaudio";
    char* argv[] = {python.data(), module.data(), package.data(), serve.data(), which.data(), nullptr};
    const int log = ::open((dir + "/helper.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The helper ends the server when it ends, and it ends with us, even when a timeout kills us.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal is not sent for a parent that was gone before prctl ran; a changed
        // parent id shows that case.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        if (log >= 0) ::dup2(log, 2);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (log >= 0) ::close(log);
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        throw std::runtime_error(std::string("cannot start python3: ") + std::strerror(errno));
    }
    toHelper = in[1];
    fromHelper = out[0];
    return pid;
}

// At most the last 2000 bytes, for an error message; a file that cannot be opened gives an empty
// text.
std::string tail(const std::string& path) {
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// Ends a child that we started, by its id; waits so no zombie is left.
void endChild(pid_t pid, int signal) {
    ::kill(pid, signal);
    // Up to 500 waits of 10 ms, about five seconds, before the child is killed outright.
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace

// Call it after the server is constructed, as the file goes into its directory. The exclamation
// mark makes ALSA replace its default device instead of merging the two definitions.
void routeAlsaDefault(const SoundServer& server) {
    std::ofstream(server.dir() + "/.asoundrc") << "pcm.!default { type pulse }\n"; // HOME is its folder
}

const char* name(ServerKind kind) {
    return kind == ServerKind::PipeWire ? "PipeWire" : "PulseAudio";
}

SoundServer::SoundServer(ServerKind kind)
    : m_kind(kind)
    , m_dir(makeTempDir()) {
    const std::string runtime = m_dir + "/pulse";
    std::filesystem::create_directory(runtime);
    // libpulse reads these when it connects: a private home and runtime dir; the server's socket
    // comes once it is up.
    for (const char* var : {"PULSE_SINK", "PULSE_SOURCE", "PULSE_COOKIE", "PULSE_PROP", "PULSE_CLIENTCONFIG",
                            "PIPEWIRE_REMOTE"})
        ::unsetenv(var);
    ::setenv("HOME", m_dir.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_dir + "/config").c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
    try {
        start();
    } catch (...) {
        // No destructor runs for an object whose constructor throws, so the helper and the
        // directory are cleaned up here.
        endHelper();
        removeTree(m_dir);
        throw;
    }
}

SoundServer::~SoundServer() {
    // The helper goes first, since it keeps its log and temporary files in the directory.
    endHelper();
    removeTree(m_dir);
}

// Gives the next line from the helper, without its newline. Bytes after the newline stay in m_read
// for the next call. The three minutes cover the whole call: the time left is worked out again on
// each pass, so a line that comes in pieces does not extend them.
std::string SoundServer::answer() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    for (;;) {
        const auto newline = m_read.find('\n');
        if (newline != std::string::npos) {
            std::string line = m_read.substr(0, newline);
            m_read.erase(0, newline + 1);
            // The line is already taken out of m_read, so after this error the next command still
            // reads its own answer.
            if (line.rfind("error", 0) == 0) throw std::runtime_error("the test sound server: " + line);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{m_fromHelper, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) == 0)
            throw std::runtime_error("the test sound server's helper does not answer");
        char buffer[512];
        const ssize_t n = ::read(m_fromHelper, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes means that the helper's end of the pipe is closed; its log says why.
        if (n <= 0)
            throw std::runtime_error("the test sound server's helper ended: " + tail(m_dir + "/helper.log"));
        m_read.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string SoundServer::command(const std::string& line) {
    const std::string sent = line + "\n";
    // A helper that has ended must not end this process with SIGPIPE: blocked while writing,
    // and taken back if it came.
    sigset_t pipe;
    sigset_t before;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, &before);
    const bool written =
        m_toHelper >= 0 && ::write(m_toHelper, sent.data(), sent.size()) == static_cast<ssize_t>(sent.size());
    const timespec now{0, 0};
    // Pending SIGPIPEs are taken, without waiting, before the old mask returns; otherwise
    // unblocking would deliver them.
    while (::sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // Checked only now, so that the throw leaves with the thread's signal mask restored.
    if (!written)
        throw std::runtime_error("the test sound server's helper is gone: " + tail(m_dir + "/helper.log"));
    return answer();
}

void SoundServer::start() {
    std::string ready;
    // A new helper reports ready by itself; one that is already running has to be told to start
    // its server again.
    if (m_helper < 0) {
        m_helper = spawnHelper(m_kind, m_dir, m_toHelper, m_fromHelper);
        ready = answer();
    } else {
        ready = command("start");
    }
    // "ready <socket> <pid>...": the socket is the same after every start.
    const auto socketEnd = ready.find(' ', 6);
    // Six is the length of "ready ". In "ready /t/s 41" the next space is at 10, which gives the
    // four characters "/t/s"; a space at 6 means an empty socket name.
    if (ready.rfind("ready ", 0) != 0 || socketEnd == 6)
        throw std::runtime_error("the test sound server's helper said: " + ready);
    ::setenv("PULSE_SERVER", ("unix:" + ready.substr(6, socketEnd - 6)).c_str(), 1);
}

void SoundServer::endHelper() {
    if (m_toHelper >= 0) ::close(m_toHelper); // at the end of its input it ends the server and itself
    m_toHelper = -1;
    if (m_helper > 0) {
        // The helper gets about 30 seconds to end by itself, and this loop reaps it. Signal 0 then
        // only asks whether the process is still there, so endChild() is kept for one that did not
        // finish.
        for (int i = 0; i < 3000 && ::waitpid(m_helper, nullptr, WNOHANG) != m_helper; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (::kill(m_helper, 0) == 0) endChild(m_helper, SIGTERM);
    }
    m_helper = -1;
    // Closed last, so the helper can still write while it shuts down.
    if (m_fromHelper >= 0) ::close(m_fromHelper);
    m_fromHelper = -1;
}

// The sound server as a whole; the session bus PipeWire's WirePlumber needs stays.
void SoundServer::kill() {
    command("kill");
}

// The helper outlives the server it killed, so start() takes its command branch here.
void SoundServer::restart() {
    kill();
    start();
}

void SoundServer::stop() {
    command("stall");
}

void SoundServer::resume() {
    command("resume");
}

Recorder::Recorder(const std::string& sink) {
    const pa_sample_spec format{PA_SAMPLE_S16LE, rate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // Two bytes a sample: at a rate of 48000 this is 480 samples, or 960 bytes.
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
            // Locked only for the copy, not during the read, which blocks until a chunk has come.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_samples.insert(m_samples.end(), chunk.begin(), chunk.end());
        }
    });
}

Recorder::~Recorder() {
    stop();
}

// The thread is joined before the connection is freed, because it reads from it. A second call,
// such as the destructor's, finds nothing left to end and returns the same samples.
std::vector<std::int16_t> Recorder::stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_simple) pa_simple_free(static_cast<pa_simple*>(m_simple));
    m_simple = nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples;
}

bool silent(std::int16_t sample) {
    return sample >= -hearing::floor && sample <= hearing::floor;
}

// Ends are exclusive, and silence shorter than minSilence stays inside a span. With sound at 0, 1
// and 4 only, minSilence 3 gives {0, 5}, while 2 gives {0, 2} and {4, 5}.
std::vector<Span> soundSpans(const std::vector<std::int16_t>& samples, std::size_t minSilence) {
    std::vector<Span> spans;
    // Starts at the limit, so the first sound opens a span wherever it lies.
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

// Only silence between two sounds counts, not what comes before the first or after the last. Sound
// at 0, 1 and 4 gives the run {2, 4} for a minRun of 2, and none for 3.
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
    // An even count takes the mean of the middle two: 1, 2, 3, 4 gives 2.5.
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

void run(const std::vector<std::string>& argv) {
    const pid_t pid = spawn(argv, "");
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program that could not be executed ends here too, as spawn()'s child then exits with 127.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
}

std::string makeTempDir() {
    // mkdtemp writes the name it chose over the X's, so it needs a string of our own. The caller
    // removes the directory.
    std::string pattern = (std::filesystem::temp_directory_path() / "czasomierzak-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
    return pattern;
}

void removeTree(const std::string& path) {
    // The overload with an error code does not throw on a file system error, which matters in a
    // destructor and while another exception is handled.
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
    // This tests the previous tick, so the last one may fall past the end: a 30 ms period over 100
    // ms ticks at about 30, 60, 90 and 120.
    while (next < end) {
        // A late tick is not made up for, as with a real timer.
        next = std::max(next + period, std::chrono::steady_clock::now());
        std::this_thread::sleep_until(next);
        // Read at every tick, since the alarm can turn its switch off or on between them.
        if (T_Dzwiek.enabled) alarm.T_DzwiekTimer();
    }
    // The first play is not counted: five plays give 4.
    return counted.plays - 1;
}

} // namespace testsupport
