// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ports.h"

// A control's ports are private: the core reaches them through its interfaces, and the
// tests that set a control as the core does go the same way.
inline core::Switchable& port(core::Switchable& control) {
    return control;
}
inline core::NumberField& port(core::NumberField& control) {
    return control;
}
inline core::TextLabel& port(core::TextLabel& control) {
    return control;
}
