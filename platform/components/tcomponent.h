// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "form_description.h"

#include <string>

class QObject;

// The root of every component; handlers receive their sender as one.
class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

// An event bound to a handler of the form: a slot `Name(TObject*)` found by name.
// It is called from our own code, so an exception from the handler never passes
// through Qt's frames.
class TNotifyEvent {
public:
    TNotifyEvent() = default;
    TNotifyEvent(QObject* target, int methodIndex)
        : m_target(target)
        , m_method(methodIndex) {}
    explicit operator bool() const { return m_target != nullptr; }
    void operator()(TObject* sender) const;

private:
    QObject* m_target = nullptr;
    int m_method = -1;
};

// A component of a form: created by the form's reader from its class name,
// given its properties, bound to handlers, then told that loading is complete.
class TComponent : public TObject {
public:
    // The owner (the form, or the application for a form) holds the component and
    // destroys it; the component itself never needs to reach it.
    explicit TComponent(TComponent* /*owner*/) {}

    const std::string& Name() const { return m_name; }
    virtual void SetName(const std::string& name) { m_name = name; }
    virtual const char* ClassName() const = 0;

    virtual void SetProperty(const FormProperty& property);
    virtual void SetEvent(const std::string& name, const TNotifyEvent& handler);
    virtual void InsertComponent(TComponent& child);
    virtual void Loaded() {}

    // Where a component without a window sits on the design surface; no effect at run time.
    int DesignLeft = 0;
    int DesignTop = 0;

protected:
    [[noreturn]] void unknownProperty(const std::string& name) const;

private:
    std::string m_name;
};
