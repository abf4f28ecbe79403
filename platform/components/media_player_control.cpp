// SPDX-License-Identifier: GPL-3.0-or-later
#include "media_player_control.h"

#include "exceptions.h"

namespace {

// Being noreturn, it lets both factory lambdas below promise a pointer without a return statement.
[[noreturn]] void noStack() {
    throw EMCIDeviceError("No sound stack was given to the media player");
}

} // namespace

sound::Stack& TMediaPlayer::stack() {
    // Built on the first call and then shared, so assigning through the returned reference
    // replaces these throwing factories for later callers.
    static sound::Stack stack{
        [](const std::string&) -> std::unique_ptr<sound::Decoder> { noStack(); },
        [](sound::OutputListener&) -> std::unique_ptr<sound::Output> { noStack(); },
    };
    return stack;
}

// A name outside these four goes on to TControl, which has the final say on it.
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
