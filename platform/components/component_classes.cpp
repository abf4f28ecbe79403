// SPDX-License-Identifier: GPL-3.0-or-later
#include "component_classes.h"

#include "controls.h"
#include "media_player_control.h"
#include "tcspinedit.h"
#include "tray.h"
#include "ttimer.h"

#include <algorithm>
#include <iterator>

namespace {

// Turns a class name from a form description into a new component. The table pairs each class's
// StaticClassName with its own instantiation of make, so one function pointer type serves them
// all, and createComponent scans it for an exact, case-sensitive match. The caller owns the
// result. A new class becomes creatable only once it has an entry in the table.
template <class T> std::unique_ptr<TComponent> make(TCustomForm& form) {
    return std::make_unique<T>(form);
}

struct ComponentClass {
    const char* name;
    std::unique_ptr<TComponent> (*create)(TCustomForm&);
};

// Each name is the one the class itself answers to in ClassName().
template <class T> constexpr ComponentClass entry() {
    return {T::StaticClassName, make<T>};
}

constexpr ComponentClass componentClasses[] = {
    entry<TLabel>(),    entry<TButton>(),    entry<TCSpinEdit>(), entry<TTimer>(),
    entry<TTrayIcon>(), entry<TPopupMenu>(), entry<TMenuItem>(),  entry<TMediaPlayer>(),
};

} // namespace

std::unique_ptr<TComponent> createComponent(const std::string& className, TCustomForm& form) {
    const auto cls = std::find_if(std::begin(componentClasses), std::end(componentClasses),
                                  [&](const ComponentClass& c) { return className == c.name; });
    // The test for the end comes first, since cls may be dereferenced only when a name matched.
    return cls == std::end(componentClasses) ? nullptr : cls->create(form);
}
