// SPDX-License-Identifier: GPL-3.0-or-later
#include "scripted_output.h"

#include "exceptions.h"

#include <algorithm>
#include <stdexcept>

namespace testsupport {

// Plays both ends of a sound connection on the test's own thread. The player calls this Output,
// which keeps no state of its own and works on the ScriptedServer's fields; the test calls the
// server's functions, which change the same fields and then call the player's listener. The
// function that factory() returns ties the two together, and before it has run an event of the
// test has no listener to reach. The lock is a plain flag shared by both sides, so a call made
// without it is written down for the test instead of blocking.
class ScriptedServer::Output final : public sound::Output {
public:
    explicit Output(ScriptedServer& server)
        : m_server(server) {}
    // The server outlives its output, so the connection's state is cleared here: later events find
    // no listener, and the next output begins unconnected. The counters and the noted calls stay
    // for the test to read.
    ~Output() override {
        m_server.m_listener = nullptr;
        m_server.m_stream.reset();
        m_server.m_retry.reset();
        m_server.m_ready = false;
    }

    void awaitFirstConnection(std::chrono::milliseconds) override {
        if (m_server.m_locked) m_server.m_unlockedCalls.push_back("awaitFirstConnection under the lock");
        // Tested before the refusal, so a server set both to stall and not to answer stalls.
        if (m_server.stalls) throw EMCIDeviceError("The sound server does not answer");
        if (!m_server.answers)
            throw sound::NothingToConnectTo("No sound server to play through: Connection refused");
        m_server.m_ready = true;
    }
    void lock() override {
        if (m_server.m_locked) m_server.m_unlockedCalls.push_back("lock taken twice");
        m_server.m_locked = true;
    }
    void unlock() override { m_server.m_locked = false; }
    std::string refusal(const sound::Format& format) const override {
        return format.channels > 2 ? "Not supported" : "";
    }

    bool ready() const override {
        m_server.locked("ready");
        return m_server.m_ready;
    }
    void openStream(const std::string&, const sound::Format& format) override {
        m_server.locked("openStream");
        if (!m_server.m_ready) throw std::logic_error("openStream without a connection");
        m_server.m_format = format;
        // With refusesAtOnce the stream is born failed and the listener is not told: the player
        // learns it only by asking streamFailed(). Both counts start again from zero.
        m_server.m_stream = Stream{m_server.refusesAtOnce, 0, 0};
        ++m_server.m_streamsOpened;
    }
    void closeStream() override {
        m_server.locked("closeStream");
        m_server.m_stream.reset();
    }
    bool hasStream() const override {
        m_server.locked("hasStream");
        return m_server.m_stream.has_value();
    }
    bool streamFailed() const override {
        m_server.locked("streamFailed");
        return m_server.m_stream && m_server.m_stream->failed;
    }
    void feed() override { m_server.locked("feed"); } // the test pulls what it wants heard
    std::int64_t written() const override {
        m_server.locked("written");
        return m_server.written();
    }
    std::int64_t heard() override {
        m_server.locked("heard");
        return m_server.heard();
    }
    bool endsSoon() override {
        m_server.locked("endsSoon");
        return m_server.m_endsSoon;
    }
    void retryLater(std::chrono::milliseconds delay) override {
        m_server.locked("retryLater");
        m_server.m_retry = delay;
    }
    void cancelRetry() override {
        m_server.locked("cancelRetry");
        m_server.m_retry.reset();
    }

private:
    ScriptedServer& m_server;
};

sound::OutputFactory ScriptedServer::factory() {
    return [this](sound::OutputListener& listener) -> std::unique_ptr<sound::Output> {
        m_listener = &listener;
        ++m_outputsMade;
        return std::make_unique<Output>(*this);
    };
}

void ScriptedServer::locked(const char* call) {
    if (!m_locked) m_unlockedCalls.emplace_back(call);
}

// The output's thread holds the lock while it tells the player anything.
namespace {
// Lets the player's calls from inside a callback pass the lock check. The end clears the flag
// rather than putting back its earlier value, so two of these must not be nested.
struct Held {
    explicit Held(bool& locked)
        : m_locked(locked) {
        m_locked = true;
    }
    ~Held() { m_locked = false; }
    bool& m_locked;
};
} // namespace

void ScriptedServer::connect() {
    // Set before the listener is told, because openStream() throws without it and the player may
    // open its stream from connected().
    m_ready = true;
    Held held(m_locked);
    if (m_listener) m_listener->connected();
}

void ScriptedServer::lose() {
    m_ready = false;
    Held held(m_locked);
    if (m_listener) m_listener->lost();
    // Dropped only after lost(), so the player can still read the stream's counts during that
    // call.
    m_stream.reset();
}

void ScriptedServer::refuseStream() {
    if (!m_stream) return;
    m_stream->failed = true;
    Held held(m_locked);
    if (m_listener) m_listener->streamFailed();
}

std::vector<float> ScriptedServer::pull(std::int64_t frames) {
    std::vector<float> out;
    if (!m_stream || m_stream->failed || !m_listener) return out;
    const auto channels = static_cast<std::size_t>(std::max(m_format.channels, 1));
    out.resize(static_cast<std::size_t>(frames) * channels);
    Held held(m_locked);
    const std::int64_t got = m_listener->fill(out.data(), frames);
    // Cut to what the player gave: 480 stereo frames asked for make room for 960 samples, and 100
    // frames filled leave 200.
    out.resize(static_cast<std::size_t>(got) * channels);
    m_stream->written += got;
    return out;
}

void ScriptedServer::play(std::int64_t frames) {
    // No more can be heard than was written: with 1000 written and 900 heard, play(300) stops at
    // 1000.
    if (m_stream) m_stream->heard = std::min(m_stream->written, m_stream->heard + frames);
}

void ScriptedServer::playAll() {
    if (m_stream) m_stream->heard = m_stream->written;
}

bool ScriptedServer::fireRetry() {
    if (!m_retry) return false;
    // Cleared before the call, so that a new retry asked for inside retry() is kept.
    m_retry.reset();
    Held held(m_locked);
    if (m_listener) m_listener->retry();
    return true;
}

} // namespace testsupport
