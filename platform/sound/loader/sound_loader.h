// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sound_stack.h"

#include <string>
#include <vector>

namespace sound {

// Loads the stack from the first of `modules` (paths of the module, in the order to try them)
// that loads, on a thread of its own, which then has the stack's output start connecting
// (startEarly): the module's libraries load and the server answers while the caller goes on.
// The stack returned waits for that thread at its first use. When no module loads, its opener
// and its output raise EMCIDeviceError saying why.
Stack loadEarly(std::vector<std::string> modules);

} // namespace sound
