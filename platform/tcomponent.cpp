// SPDX-License-Identifier: GPL-3.0-or-later
#include "tcomponent.h"

#include "exceptions.h"

#include <QObject>

#include <limits>

namespace {

// Gives typed access to the values read from a form description, calls event handlers by slot
// index and supplies a component's default answers. Each accessor checks the property's kind first
// and raises an Exception naming the property when it does not fit. Derived components can pass
// names they do not know to SetProperty here, as TForm does; any but Left and Top then end in an
// Exception.
[[noreturn]] void wrongKind(const FormProperty& p, const char* expected) {
    throw Exception("Form description: property " + p.name + " needs " + expected);
}

} // namespace

int FormProperty::integer() const {
    if (kind != Kind::Integer || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        wrongKind(*this, "an integer");
    return static_cast<int>(number);
}

const std::string& FormProperty::string() const {
    if (kind != Kind::String) wrongKind(*this, "a quoted string");
    return text;
}

const std::string& FormProperty::identifier() const {
    if (kind != Kind::Identifier) wrongKind(*this, "a name");
    return text;
}

bool FormProperty::boolean() const {
    if (kind == Kind::Identifier && text == "True") return true;
    if (kind == Kind::Identifier && text == "False") return false;
    wrongKind(*this, "True or False");
}

// An event without a target does nothing. In args the first entry is the place for a return value,
// left null, and the second is the address of the argument, not the argument itself.
void TNotifyEvent::operator()(TObject* sender) const {
    if (!m_target) return;
    // The moc-generated qt_metacall of the form calls the slot directly.
    void* args[] = {nullptr, &sender};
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
