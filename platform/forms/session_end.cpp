// SPDX-License-Identifier: GPL-3.0-or-later
#include "session_end.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A signal handler may only write to this pipe; the event loop reads it.
int sessionEndPipe[2] = {-1, -1};

extern "C" void onSessionEnd(int) {
    // `write` may change `errno`, which the interrupted code could be about to read.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(sessionEndPipe[1], &byte, 1);
    errno = saved;
}

constexpr int sessionEndSignals[] = {SIGTERM, SIGHUP, SIGINT};

} // namespace

SessionEndWatcher::SessionEndWatcher(QObject* parent, std::function<void()> ended) {
    // The pipe outlives the watcher and a later one reuses it. If it cannot be made, no handler is
    // installed and the signals keep their present actions.
    if (sessionEndPipe[0] < 0 && ::pipe2(sessionEndPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(sessionEndPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [ended = std::move(ended)] {
        char bytes[16];
        // Empties the pipe, whose non-blocking read fails once nothing is left; otherwise the
        // notifier would fire again. Signals that arrived together give one call.
        while (::read(sessionEndPipe[0], bytes, sizeof bytes) > 0) {
        }
        ended();
    });
    struct sigaction action = {};
    action.sa_handler = onSessionEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : sessionEndSignals)
        sigaction(signal, &action, nullptr);
}

SessionEndWatcher::~SessionEndWatcher() {
    for (int signal : sessionEndSignals)
        std::signal(signal, SIG_DFL);
}
