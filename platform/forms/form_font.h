// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>
#include <vector>

class QFont;
class QWidget;
class TLabel;

namespace platform {

// The font a form's description asks for: the face by name, a height (negative: the characters'
// pixel height, without the line's leading; 0: the desktop's), and a stretch in percent.
QFont formFont(const std::string& face, int height, int stretch);

// The layout holds for the face it was made with. Where that face is missing, fontconfig's
// substitute is mostly wider, and labels, which take their text's width, would run into their
// neighbours: the substitute is narrowed, through `narrow` (which sets the window's font at a
// stretch), until no label's caption is wider than the description measured it. Returns the
// stretch kept, 100 where nothing was narrowed.
int narrowSubstitute(const QWidget& window, const std::string& face, const std::vector<TLabel*>& labels,
                     const std::function<void(int stretch)>& narrow);

} // namespace platform
