// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "controls.h"
#include "sound_player.h"

// The form's media player: a sound player with a place on the form. Its settings and its
// (never shown) bounds come from the description, and it opens the sound once loading is done.
class TMediaPlayer final : public TControl, public SoundPlayer {
public:
    explicit TMediaPlayer(TCustomForm& form)
        : TControl(form, nullptr)
        , SoundPlayer(stack()) {}
    // What the players of the forms made from now on read and play with. The program puts its
    // module's stack here (the decoders; the desktop's sound server, else ALSA's default
    // device), a test a stack of its own; until then Open fails with EMCIDeviceError.
    static sound::Stack& stack();
    static constexpr char StaticClassName[] = "TMediaPlayer";
    const char* ClassName() const override { return StaticClassName; }

    void SetProperty(const FormProperty& property) override;
    void Loaded() override { SoundPlayer::Loaded(); }
};
