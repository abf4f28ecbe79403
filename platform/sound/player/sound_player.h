// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ports.h"
#include "sound_stack.h"

#include <cstdint>
#include <memory>
#include <string>

// The alarm's player: a sound file, read by its stack's opener (the decoders: libmpg123 for
// MPEG audio, libsndfile for the rest), played through its stack's Output, made at the first
// Open. Failures raise EMCIDeviceError.
//
// Every call comes from one thread (the GUI's) and none waits on what is behind the
// output: its side runs on the output's own thread. Only the first connection, in the
// first Open, waits, and no longer than 1.5 s after the output was made (the program has it
// made while the form is built). Position and Length are in milliseconds and ask the output's server
// nothing. The form's TMediaPlayer is one of these.
class SoundPlayer : public core::Player {
public:
    explicit SoundPlayer(sound::Stack stack);
    virtual ~SoundPlayer(); // closes the sound
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    // Settings from the form description.
    std::string FileName; // opened as given: a bare name is looked up in the working directory
    bool AutoOpen = false;
    bool Shareable = false; // the file is only ever read, and the server mixes: always shared
    bool AutoRewind = true;

    // Loading of the form is complete: opens the sound when AutoOpen is set.
    void Loaded();

    void Open() override;             // the file at once; afterwards the player stands at the start
    void Close() override;            // silent at once; nothing on a closed player
    void Play() override;             // returns at once; plays from the current position
    std::int32_t Position() override; // what has been heard; 0 on a closed player
    std::int32_t Length() override;

    bool isOpen() const;

    // The first connection's longest wait, from when the output was made: the user sees the
    // window or the box within 2 s of the start.
    static constexpr std::chrono::milliseconds firstConnection{1500};
    // A stream refused while the alarm rings is made again after this long.
    static constexpr std::chrono::milliseconds remakeDelay{300};

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
