// SPDX-License-Identifier: GPL-3.0-or-later
#include "media_player_control.h"

// Passes the player's four settings to Player, which must have them before Loaded runs, and every
// other property to TControl. A value of the wrong kind throws from its accessor.
void MediaPlayerControl::SetProperty(const FormProperty& property) {
    if (property.name == "FileName")
        Player.FileName = property.string();
    else if (property.name == "AutoOpen")
        Player.AutoOpen = property.boolean();
    else if (property.name == "Shareable")
        Player.Shareable = property.boolean();
    else if (property.name == "AutoRewind")
        Player.AutoRewind = property.boolean();
    else
        TControl::SetProperty(property);
}
