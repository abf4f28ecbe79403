// SPDX-License-Identifier: GPL-3.0-or-later
#include "alsa_output.h"
#include "output_choice.h"
#include "pulse_output.h"
#include "sound_file.h"
#include "sound_stack.h"

#include <type_traits>

// Files through the decoders; the sound to the desktop's sound server when one answers, else
// to ALSA's default device.
extern "C" __attribute__((visibility("default"))) void czasomierzak_sound_stack_1(sound::Stack& stack) {
    stack.open = sound::openSoundFile;
    stack.output = sound::serverElseDevice(sound::pulseOutput, sound::alsaOutput);
}

static_assert(std::is_same_v<decltype(czasomierzak_sound_stack_1), sound::StackEntry>);
