// SPDX-License-Identifier: GPL-3.0-or-later
#include "pulse_session.h"

#include "exceptions.h"
#include "output.h"

#include <algorithm>

namespace sound {

namespace {

std::string pulseText(int error) {
    const char* text = pa_strerror(error);
    return text ? text : "Unknown error code";
}

// Time events take the wall clock; a jump of it only moves a retry or the start-up wait.
timeval after(std::chrono::milliseconds delay) {
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(delay.count()) * PA_USEC_PER_MSEC);
    return when;
}

} // namespace

PulseSession::PulseSession(SessionListener& listener)
    : m_listener(listener)
    , m_loop(pa_threaded_mainloop_new()) {
    if (!m_loop) throw EMCIDeviceError("Unknown error code");
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        pa_threaded_mainloop_free(m_loop);
        throw EMCIDeviceError("Unknown error code");
    }
    // The first attempt is made on the pulse thread, as every later one: the listener is
    // only ever told there, never before the constructor has returned.
    LoopLock lock(m_loop);
    scheduleConnect(std::chrono::milliseconds{0});
}

PulseSession::~PulseSession() {
    {
        LoopLock lock(m_loop);
        cancel(m_retry);
        m_retry = nullptr;
        dropContext();
    }
    // The thread only ever waits in poll(): it ends at once, stalled server or not.
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

// Lock held.
void PulseSession::connect() {
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Czasomierzak");
    if (!m_context) return; // out of memory: the retry tries again
    pa_context_set_state_callback(
        m_context, [](pa_context*, void* self) { static_cast<PulseSession*>(self)->onContextState(); }, this);
    // No autospawn: a sound server that is not running is reported, not started.
    // A refusal may come through the state callback before this returns, which then dropped the context.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 && m_context)
        onContextState();
}

// Lock held.
void PulseSession::dropContext() {
    if (!m_context) return;
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
}

// Lock held.
pa_context* PulseSession::context() const {
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY ? m_context : nullptr;
}

// Pulse thread.
void PulseSession::onContextState() {
    const pa_context_state_t state = pa_context_get_state(m_context);
    if (state == PA_CONTEXT_READY) {
        m_everConnected = true;
        pa_threaded_mainloop_signal(m_loop, 0);
        m_listener.connected(m_context);
        return;
    }
    if (PA_CONTEXT_IS_GOOD(state)) return;
    if (!m_everConnected && m_firstError == 0) m_firstError = pa_context_errno(m_context);
    pa_threaded_mainloop_signal(m_loop, 0);
    dropContext();
    m_listener.lost();
    scheduleConnect(retryPeriod);
}

// Lock held.
void PulseSession::scheduleConnect(std::chrono::milliseconds delay) {
    if (m_retry) return;
    m_retry = later(
        delay,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
            static_cast<PulseSession*>(self)->onRetry();
        },
        this);
}

// Pulse thread.
void PulseSession::onRetry() {
    cancel(m_retry);
    m_retry = nullptr;
    connect();
}

// Lock held.
pa_time_event* PulseSession::later(std::chrono::milliseconds delay, pa_time_event_cb_t task, void* data) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    const timeval when = after(delay);
    return api->time_new(api, &when, task, data);
}

// Lock held.
void PulseSession::cancel(pa_time_event* event) {
    if (event) pa_threaded_mainloop_get_api(m_loop)->time_free(event);
}

// Pulse thread.
void PulseSession::onDeadline() {
    m_deadlinePassed = true;
    pa_threaded_mainloop_signal(m_loop, 0);
}

void PulseSession::awaitFirstConnection(std::chrono::milliseconds limit) {
    LoopLock lock(m_loop);
    if (m_everConnected) return;
    m_deadlinePassed = false;
    // Counted from when the session began connecting: a wait begun later is that much shorter.
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_started);
    pa_time_event* deadline = later(
        std::max(limit - since, std::chrono::milliseconds{0}),
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
            static_cast<PulseSession*>(self)->onDeadline();
        },
        this);
    while (!m_everConnected && m_firstError == 0 && !m_deadlinePassed)
        pa_threaded_mainloop_wait(m_loop);
    cancel(deadline);
    if (m_everConnected) return;
    if (m_firstError != 0)
        throw NothingToConnectTo("No sound server to play through: " + pulseText(m_firstError));
    throw EMCIDeviceError("The sound server does not answer");
}

} // namespace sound
