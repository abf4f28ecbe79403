// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "output.h"

namespace sound {

// Makes an output now, before any player needs it, so that its connection is made while the
// rest of the program starts; the first player to ask for an output gets that one, and every
// later one a new output of `factory`. A connection that failed meanwhile is reported by the
// first player's Open, as it would have been had the player made it.
OutputFactory startEarly(const OutputFactory& factory);

} // namespace sound
