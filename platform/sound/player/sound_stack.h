// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "decoder.h"
#include "output.h"

#include <functional>
#include <memory>
#include <string>

namespace sound {

// Opens a sound file given as the user wrote it (a bare name is looked up in the working
// directory), raising EMCIDeviceError with the reason when it cannot be played.
using DecoderOpener = std::function<std::unique_ptr<Decoder>(const std::string& name)>;

// What a player plays with: how its file is read, and where the sound goes.
struct Stack {
    DecoderOpener open;
    OutputFactory output;
};

// The program keeps the real stack (the decoders, with libmpg123 and libsndfile, and the outputs,
// with libpulse and libasound) in a module of its own, loaded while the form is built rather
// than before main. The module fills a Stack through this one entry, whose name says which
// version of these types it was built with.
using StackEntry = void(Stack& stack);
inline constexpr char stackEntryName[] = "czasomierzak_sound_stack_1";

} // namespace sound
