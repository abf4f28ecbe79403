// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "decoder.h"

#include <memory>

namespace sound {

// MPEG audio (layers I to III, MPEG-1, 2 and 2.5) through libmpg123. The length
// comes from a Xing or Info header, or else from counting every frame (a long file is
// counted in the background: see Decoder::exact), so a VBR file without a Xing header
// is as exact as any; gapless decoding drops the encoder's delay and padding.
// Returns nothing when the data is not MPEG audio that decodes.
std::unique_ptr<Decoder> openMp3(int fd); // takes the descriptor, closed on every path

} // namespace sound
