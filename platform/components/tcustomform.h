// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exceptions.h"
#include "tcomponent.h"

#include <memory>
#include <string>
#include <vector>

class QObject;
class QWidget;

// What a component sees of the form that holds it: the window its widget goes into,
// the Qt object that parents its other Qt objects, and its siblings by name. The
// controls depend on this alone, so the form (which knows the controls) and the
// controls do not include each other.
class TCustomForm : public TComponent {
public:
    using TComponent::TComponent;

    virtual QWidget* Window() const = 0;
    virtual QObject* QtOwner() = 0;
    TComponent* FindComponent(const std::string& name) const;

    template <class T> T* component(const std::string& name) const {
        auto* found = dynamic_cast<T*>(FindComponent(name));
        if (!found)
            throw Exception("Form description: " + std::string(ClassName()) + " needs a component " + name);
        return found;
    }

protected:
    // Held here, in the base, so that they outlive every member of the derived form.
    std::vector<std::unique_ptr<TComponent>> m_components;
};
