// SPDX-License-Identifier: GPL-3.0-or-later
#include "tcustomform.h"

// Scans in stored order, so the first of two equal names wins; the form keeps ownership.
TComponent* TCustomForm::FindComponent(const std::string& name) const {
    for (const auto& component : m_components) {
        if (component->Name() == name) return component.get();
    }
    return nullptr;
}
