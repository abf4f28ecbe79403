// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "controls.h"
#include "tmediaplayer.h"

// The form's place for the alarm player: it takes the player's settings and its
// (never shown) bounds from the description, and opens the sound once loading is done.
class MediaPlayerControl final : public TControl {
public:
    explicit MediaPlayerControl(TCustomForm& form)
        : TControl(form, nullptr) {}
    static constexpr char StaticClassName[] = "TMediaPlayer";
    const char* ClassName() const override { return StaticClassName; }

    TMediaPlayer Player;

    void SetProperty(const FormProperty& property) override;
    void Loaded() override { Player.Loaded(); }
};
