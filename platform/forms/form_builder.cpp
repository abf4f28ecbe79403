// SPDX-License-Identifier: GPL-3.0-or-later
#include "form_builder.h"

#include "component_classes.h"
#include "form_description.h"
#include "tform.h"

#include <QFile>

#include <variant>

// Turns the text of a form description into live components. `buildForm` reads the whole source
// and passes it to `build`, which parses it and checks the root's class before touching the form.
// `buildBody` then goes depth first: an object's own properties and events are set before its
// children are made. A mismatch met on that walk throws through `fail`, leaving what was built so
// far in the form.
class FormBuilder {
public:
    FormBuilder(TForm& form, const QMetaObject& formClass)
        : m_form(form)
        , m_class(formClass) {}

    void build(const QByteArray& text) {
        auto parsed = platform::parseFormDescription(
            std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
        if (const auto* error = std::get_if<FormSyntaxError>(&parsed)) fail(error->line, error->cause);
        const FormObject& root = std::get<FormObject>(parsed);
        if (root.className != m_class.className())
            fail(root.line, "describes " + root.className + ", not " + m_class.className());
        m_form.SetName(root.name);
        buildBody(m_form, root);
    }

private:
    void buildBody(TComponent& owner, const FormObject& object) {
        for (const FormProperty& p : object.properties) {
            // The prefix alone decides: a property whose name starts with "On" is taken as an
            // event, and its value as the name of a slot.
            if (p.name.substr(0, 2) == "On")
                owner.SetEvent(p.name, handler(owner, p));
            else
                owner.SetProperty(p);
        }
        for (const FormObject& child : object.children) {
            std::unique_ptr<TComponent> created = createComponent(child.className, m_form);
            if (!created) fail(child.line, "unknown class " + child.className + " of " + child.name);
            // The form owns components of every depth in one flat list. The reference is to the
            // component itself, so it stays valid when deeper calls make the list grow.
            TComponent& component = *m_form.m_components.emplace_back(std::move(created));
            component.SetName(child.name);
            // Nesting is told only to owners below the form; the form's direct children are just
            // in its list.
            if (&owner != &m_form) owner.InsertComponent(component);
            buildBody(component, child);
        }
    }

    TNotifyEvent handler(const TComponent& component, const FormProperty& p) {
        // `indexOfSlot` compares whole signatures, so the slot must take exactly one `TObject*`:
        // "Button1Click" is looked up as "Button1Click(TObject*)".
        const std::string signature = p.identifier() + "(TObject*)";
        const int index = m_class.indexOfSlot(signature.c_str());
        if (index < 0)
            fail(p.line, std::string(m_class.className()) + " has no handler " + p.identifier() + " for " +
                             component.Name() + "." + p.name);
        return TNotifyEvent(&m_form, index);
    }

    [[noreturn]] void fail(int line, const std::string& what) const {
        throw Exception("Form description of " + std::string(m_class.className()) + ", line " +
                        std::to_string(line) + ": " + what);
    }

    TForm& m_form;
    const QMetaObject& m_class;
};

void buildForm(TForm& form, const QMetaObject& formClass, const char* description) {
    const std::string className = formClass.className();
    QFile file(description ? QString::fromUtf8(description)
                           : ":/" + QString::fromStdString(className).toUpper());
    if (!file.open(QIODevice::ReadOnly)) throw Exception("No form description for " + className);
    FormBuilder(form, formClass).build(file.readAll());
}
