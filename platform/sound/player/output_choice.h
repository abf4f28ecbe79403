// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "output.h"

namespace sound {

// The sound server when one answers, else the device: chosen once, at the first connection,
// and kept. Only a server that is not there (NothingToConnectTo) makes way for the device; one
// that is there and does not answer stays the choice and fails Open as it would alone. With
// neither, Open fails with the server's refusal. The device is made only when it is needed.
OutputFactory serverElseDevice(OutputFactory server, OutputFactory device);

} // namespace sound
