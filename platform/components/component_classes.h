// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

class TComponent;
class TCustomForm;

// The classes a form description may name: a new component of `className` for `form`,
// or null for a class that is not one of them.
std::unique_ptr<TComponent> createComponent(const std::string& className, TCustomForm& form);
