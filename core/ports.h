// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

// What the countdown and the alarm need from the window, and nothing else.
// The core never owns a control, so nothing is deleted through these.
namespace core {

struct Switchable {
    virtual void setEnabled(bool on) = 0;

protected:
    ~Switchable() = default;
};

struct NumberField : Switchable {
    // Not const: reading a text that is no number replaces it by "0".
    virtual std::int32_t value() = 0;

protected:
    ~NumberField() = default;
};

struct TextLabel {
    virtual void setCaption(const std::string& text) = 0;

protected:
    ~TextLabel() = default;
};

// The alarm sound. Position and Length share one unit; Position equals Length
// once playback has run to its end.
struct Player {
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual void Play() = 0;
    virtual std::int32_t Position() = 0;
    virtual std::int32_t Length() = 0;

protected:
    ~Player() = default;
};

} // namespace core
