// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "output.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A sound server played by the test itself: it connects, drops the connection, takes,
// refuses and plays the stream when told, on the test's own thread. The player's policy
// runs against it in milliseconds, and a form's player opens through it with no server.
// Every call the player makes that needs the output's lock is checked to hold it.
class ScriptedServer {
public:
    // Makes the outputs of the players this server serves; keep the server alive as long.
    sound::OutputFactory factory();

    // Set before the player's first Open.
    bool answers = true;        // else the first connection is refused
    bool stalls = false;        // the first connection does not come in time
    bool refusesAtOnce = false; // streams cannot even be sent (failed() at once, no report)

    // What the test does as the server's side would, on the output's thread.
    void connect();                               // ready; the player is told
    void lose();                                  // the connection goes, and the stream with it
    void refuseStream();                          // the stream fails; the player is told
    std::vector<float> pull(std::int64_t frames); // the stream asks for sound, as the server does
    void play(std::int64_t frames);               // that much more of what was written is heard
    void playAll();                               // everything written is heard
    void endingSoon(bool soon) { m_endsSoon = soon; }
    bool fireRetry(); // the retry the player asked for comes; false when none was asked for

    // What the test reads.
    bool ready() const { return m_ready; }
    bool hasStream() const { return m_stream.has_value(); }
    int outputsMade() const { return m_outputsMade; }
    int streamsOpened() const { return m_streamsOpened; }
    std::int64_t written() const { return m_stream ? m_stream->written : 0; }
    std::int64_t heard() const { return m_stream ? m_stream->heard : 0; }
    std::optional<std::chrono::milliseconds> retryAsked() const { return m_retry; }
    const std::vector<std::string>& unlockedCalls() const { return m_unlockedCalls; }
    int channels() const { return m_format.channels; }

private:
    class Output;
    friend class Output;
    struct Stream {
        bool failed = false;
        std::int64_t written = 0;
        std::int64_t heard = 0;
    };
    void locked(const char* call); // notes a call made without the lock

    sound::OutputListener* m_listener = nullptr;
    bool m_locked = false;
    bool m_ready = false;
    bool m_endsSoon = false;
    int m_outputsMade = 0;
    int m_streamsOpened = 0;
    sound::Format m_format;
    std::optional<Stream> m_stream;
    std::optional<std::chrono::milliseconds> m_retry;
    std::vector<std::string> m_unlockedCalls;
};

} // namespace testsupport
