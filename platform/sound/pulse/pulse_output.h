// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "output.h"

#include <memory>

namespace sound {

// The output to the desktop's sound server (PulseAudio, or PipeWire's PulseAudio service),
// on libpulse's own thread; it starts connecting when made. A connection that fails or is
// lost is made again in the background for as long as it lives.
std::unique_ptr<Output> pulseOutput(OutputListener& listener);

} // namespace sound
