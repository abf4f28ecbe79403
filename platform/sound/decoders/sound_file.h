// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "decoder.h"

#include <memory>
#include <string>

namespace sound {

// Opens a sound file given as the user wrote it (a bare name is looked up in the
// working directory) with the decoder its content calls for. Raises
// EMCIDeviceError with the reason when it cannot be played.
std::unique_ptr<Decoder> openSoundFile(const std::string& name);

} // namespace sound
