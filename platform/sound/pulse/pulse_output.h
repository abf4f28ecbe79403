// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cadence.h"
#include "output.h"

#include <chrono>
#include <memory>

namespace sound {

// How often the stream wakes the pulse thread: the server asks for sound a refill step at a
// time, and the stream asks for the server's timing with each refill and when it starts
// playing. The other way, the server's automatic report every 100 ms, is what the alarm did
// before its cadence was set for few wake-ups; the ringing benchmark runs it as its baseline.
struct StreamPacing {
    std::chrono::milliseconds refill{core::cadence::refillMs};
    bool timingEvery100ms = false;
};

// The output to the desktop's sound server (PulseAudio, or PipeWire's PulseAudio service),
// on libpulse's own thread; it starts connecting when made. A connection that fails or is
// lost is made again in the background for as long as it lives.
std::unique_ptr<Output> pulseOutput(OutputListener& listener);
// The same, paced otherwise.
OutputFactory pacedPulseOutput(StreamPacing pacing);

} // namespace sound
