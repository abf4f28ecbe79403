// SPDX-License-Identifier: GPL-3.0-or-later
#include "tab_order.h"

#include "controls.h"

#include <QWidget>

#include <algorithm>

// Links the widgets of a form's controls into one keyboard focus chain by ascending `TabOrder`,
// and returns the controls in that order. Components without a widget or with a negative
// `TabOrder` are left out.
std::vector<TControl*> chainTabOrder(const std::vector<std::unique_ptr<TComponent>>& components) {
    std::vector<TControl*> order;
    for (const auto& component : components) {
        auto* control = dynamic_cast<TControl*>(component.get());
        if (control && control->Widget() && control->TabOrder >= 0) order.push_back(control);
    }
    // Stable, so controls with equal `TabOrder` keep their order in `components`.
    std::stable_sort(order.begin(), order.end(),
                     [](const TControl* a, const TControl* b) { return a->TabOrder < b->TabOrder; });
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1]->Widget(), order[i]->Widget());
    return order;
}
