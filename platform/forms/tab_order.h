// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <vector>

class TComponent;
class TControl;

// The controls that have a widget and a place in the tab order, sorted by TabOrder (ties keep
// the description's order) and chained so for the Tab key.
std::vector<TControl*> chainTabOrder(const std::vector<std::unique_ptr<TComponent>>& components);
