// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exceptions.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sound {

// Interleaved 32-bit float frames in the machine's byte order.
struct Format {
    int rate = 0;
    int channels = 0;
};

// What awaitFirstConnection raises when nothing is there to play through (no server listens, no
// device opens), as against one that is there and does not answer in time.
class NothingToConnectTo : public EMCIDeviceError {
public:
    using EMCIDeviceError::EMCIDeviceError;
};

// What an output tells its player, with the output's lock held. Mostly from the output's
// own thread; a call of the player's may lead to some of them on the player's thread too
// (a stream that asks for sound as soon as it is made, a connection refused at once).
class OutputListener {
public:
    virtual void connected() = 0; // ready to play, the first time or again
    virtual void lost() = 0;      // the connection went, and every stream with it
    // The stream asks for sound: fills up to `frames` and returns how many; 0 when there is
    // nothing to play now.
    virtual std::int64_t fill(float* data, std::int64_t frames) = 0;
    virtual void streamFailed() = 0; // the stream was refused or dropped; the connection may live on
    virtual void retry() = 0;        // the time asked for with retryLater() has come

protected:
    ~OutputListener() = default;
};

// Where the sound goes: a connection to a sound server, or a device, with at most one stream
// at a time. Nothing here waits without a bound on whatever is behind it. Every member but
// awaitFirstConnection(), lock() and refusal() needs the lock (OutputLock).
class Output {
public:
    virtual ~Output() = default; // silent and closed at once; no lock held

    // Until a first connection was made, waits for it until `limit` after the output was made,
    // and raises NothingToConnectTo when it is refused, EMCIDeviceError when it does not come.
    // Caller must not hold the lock.
    virtual void awaitFirstConnection(std::chrono::milliseconds limit) = 0;
    virtual void lock() = 0;
    virtual void unlock() = 0;
    // Why a stream of this format cannot be played at all, or empty when it can.
    virtual std::string refusal(const Format& format) const = 0;

    virtual bool ready() const = 0; // a stream can be made now
    // Makes the stream without waiting (ready() must hold): it asks for sound through
    // OutputListener::fill as it plays. A stream refused at once reads failed() at once.
    virtual void openStream(const std::string& name, const Format& format) = 0;
    virtual void closeStream() = 0; // silent at once
    virtual bool hasStream() const = 0;
    virtual bool streamFailed() const = 0;    // refused or dropped: only closeStream() helps
    virtual void feed() = 0;                  // asks for what fits now
    virtual std::int64_t written() const = 0; // frames written to the stream so far
    virtual std::int64_t heard() = 0;         // frames of it heard by now
    // What is written will all be heard so soon that a write made now may no longer join
    // on to it: it is as good as heard, and what follows is appended behind it.
    virtual bool endsSoon() = 0;

    // OutputListener::retry after `delay`, once; a later call replaces an earlier one.
    virtual void retryLater(std::chrono::milliseconds delay) = 0;
    virtual void cancelRetry() = 0;
};

// Holds an output's lock for a scope. Never taken inside an OutputListener call.
class OutputLock {
public:
    explicit OutputLock(Output& output)
        : m_output(output) {
        m_output.lock();
    }
    ~OutputLock() { m_output.unlock(); }
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

private:
    Output& m_output;
};

// Makes the output a player plays through, telling `listener`; it may begin connecting at once.
using OutputFactory = std::function<std::unique_ptr<Output>(OutputListener& listener)>;

} // namespace sound
