// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <string>

namespace sound {

// Holds the main loop's lock for a scope. Never taken inside a libpulse callback
// (the pulse thread holds it already there).
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop)
        : m_loop(loop) {
        pa_threaded_mainloop_lock(m_loop);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

// Told of the connection's changes, on the pulse thread with the lock held (the session
// connects from its own thread, so never from the constructor).
class SessionListener {
public:
    virtual void connected(pa_context* context) = 0;
    virtual void lost() = 0; // every stream of the old connection is dead
protected:
    ~SessionListener() = default;
};

// The connection to the sound server, on libpulse's own thread. A connection
// that fails or is lost is made again in the background every retryPeriod, for as
// long as the session lives. Nothing here waits on the server without a bound.
class PulseSession {
public:
    explicit PulseSession(SessionListener& listener); // raises EMCIDeviceError when no thread can start
    ~PulseSession();                                  // ends at once whatever the server does; no lock held
    PulseSession(const PulseSession&) = delete;
    PulseSession& operator=(const PulseSession&) = delete;

    pa_threaded_mainloop* loop() const { return m_loop; }

    // Caller must not hold the lock. Until a first connection was made, waits for it until
    // `limit` after the session was made, and raises NothingToConnectTo when the server refuses,
    // EMCIDeviceError when it does not answer.
    void awaitFirstConnection(std::chrono::milliseconds limit);

    // Caller must hold the lock. The connection when it is ready, else nothing.
    pa_context* context() const;

    // Caller must hold the lock. Calls `task` on the pulse thread (lock held) after
    // `delay`; the caller frees the event with cancel(), in the task or before.
    pa_time_event* later(std::chrono::milliseconds delay, pa_time_event_cb_t task, void* data);
    void cancel(pa_time_event* event); // lock held

    static constexpr std::chrono::milliseconds retryPeriod{300};

private:
    void connect();                                        // pulse thread
    void scheduleConnect(std::chrono::milliseconds delay); // lock held
    void dropContext();                                    // lock held
    void onContextState();                                 // pulse thread
    void onRetry();                                        // pulse thread
    void onDeadline();                                     // pulse thread

    SessionListener& m_listener;
    const std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_time_event* m_retry = nullptr;
    // What awaitFirstConnection waits for; all under the lock.
    bool m_everConnected = false;
    int m_firstError = 0;
    bool m_deadlinePassed = false;
};

} // namespace sound
