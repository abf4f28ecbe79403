// SPDX-License-Identifier: GPL-3.0-or-later
#include "tcomponent.h"

#include "exceptions.h"

#include <QObject>

// Calls bound event handlers and ends the chain of property and event lookups. Derived components
// try their own names first; what reaches these base versions unknown throws an Exception naming
// the component and its class. An event with no target does nothing.
void TNotifyEvent::operator()(TObject* sender) const {
    if (!m_target) return;
    // The moc-generated qt_metacall of the form calls the slot directly.
    void* args[] = {nullptr, &sender};
    // Slot 0 of args is for a return value, unused here; slot 1 holds the address of the argument,
    // not the argument itself.
    m_target->qt_metacall(QMetaObject::InvokeMetaMethod, m_method, args);
}

void TComponent::SetProperty(const FormProperty& property) {
    if (property.name == "Left")
        DesignLeft = property.integer();
    else if (property.name == "Top")
        DesignTop = property.integer();
    else
        unknownProperty(property.name);
}

void TComponent::SetEvent(const std::string& name, const TNotifyEvent&) {
    unknownProperty(name);
}

void TComponent::InsertComponent(TComponent& child) {
    throw Exception("Form description: " + m_name + " (" + ClassName() + ") cannot hold " + child.Name());
}

void TComponent::unknownProperty(const std::string& name) const {
    throw Exception("Form description: " + m_name + " (" + ClassName() + ") has no property " + name);
}
