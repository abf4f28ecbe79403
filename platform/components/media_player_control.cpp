// SPDX-License-Identifier: GPL-3.0-or-later
#include "media_player_control.h"

#include "alsa_output.h"
#include "output_choice.h"
#include "pulse_output.h"

// Provides the media player's sound output and reads its settings from the form description. The
// factory is built on the first call and returned by reference, so assigning through it changes
// what later calls see.
sound::OutputFactory& TMediaPlayer::output() {
    static sound::OutputFactory factory = sound::serverElseDevice(sound::pulseOutput, sound::alsaOutput);
    return factory;
}

void TMediaPlayer::SetProperty(const FormProperty& property) {
    if (property.name == "FileName")
        FileName = property.string();
    else if (property.name == "AutoOpen")
        AutoOpen = property.boolean();
    else if (property.name == "Shareable")
        Shareable = property.boolean();
    else if (property.name == "AutoRewind")
        AutoRewind = property.boolean();
    else
        TControl::SetProperty(property);
}
