// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "output.h"

#include <chrono>
#include <memory>

namespace sound {

// The output to ALSA's `default` device, for a machine without a sound server, on a thread of
// its own. Never a hw: device: where `default` leads to a sound server, or to the card through
// dmix, a server that starts late is not locked out of the card. The device is open only while a
// stream plays (the "connection" is that it opens); one that is gone or busy is reported lost and
// tried again every retryPeriod, as a lost server is.
std::unique_ptr<Output> alsaOutput(OutputListener& listener);

namespace alsa {
inline constexpr std::chrono::milliseconds retryPeriod{300};
// The device holds this much sound, and the thread wakes to refill it when half of it has
// played: two wake-ups a second while the alarm rings, as the server output's refill step gives.
// Stop drops what it holds, however much.
inline constexpr std::chrono::milliseconds bufferTime{1000};
} // namespace alsa

} // namespace sound
