// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "decoder.h"

#include <memory>

namespace sound {

// WAV, FLAC, Ogg and the other formats of libsndfile. Returns nothing when the data
// is none of them, or is MPEG audio (that is the MP3 decoder's: `mpeg` tells).
// Takes the descriptor, which is closed on every path.
std::unique_ptr<Decoder> openSndfile(int fd, bool* mpeg);

} // namespace sound
