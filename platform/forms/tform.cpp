// SPDX-License-Identifier: GPL-3.0-or-later
#include "tform.h"

#include "controls.h"
#include "form_builder.h"
#include "form_font.h"
#include "form_scaling.h"
#include "form_window.h"
#include "tab_order.h"

#include <QWidget>

// Builds a window from its description and keeps the form's own properties in step with it. The
// constructor does all the work: buildForm reads the description into the form, then finishReading
// does what needs every component to exist, from the tab order to the Loaded calls. Since this
// runs inside TForm's constructor, overrides in a derived form are not reached and its members do
// not exist yet.
TForm::TForm(TComponent* owner, const QMetaObject& formClass, const char* description)
    : TCustomForm(owner)
    , m_className(formClass.className())
    , m_window(std::make_unique<FormWindow>()) {
    buildForm(*this, formClass, description);
    finishReading();
}

TForm::~TForm() = default;

// When no control is both visible and enabled, the focus stays where it was.
void TForm::FocusFirstControl() {
    for (TControl* control : m_tabOrder) {
        if (control->Visible() && control->Enabled()) {
            control->Widget()->setFocus();
            return;
        }
    }
}

void TForm::SetName(const std::string& name) {
    TComponent::SetName(name);
    setObjectName(QString::fromStdString(name));
    m_window->setObjectName(QString::fromStdString(name));
}

// Width and height arrive as separate properties, so each resize keeps the window's other
// dimension. A known name with an unhandled value, such as another Color, goes on to TComponent
// like an unknown name.
void TForm::SetProperty(const FormProperty& p) {
    const std::string& name = p.name;
    if (name == "Caption")
        m_window->setWindowTitle(QString::fromStdString(Caption = p.string()));
    else if (name == "ClientWidth")
        m_window->resize(ClientWidth = p.integer(), m_window->height());
    else if (name == "ClientHeight")
        m_window->resize(m_window->width(), ClientHeight = p.integer());
    else if (name == "Color" && p.identifier() == "clBtnFace") {
        m_window->setBackgroundRole(QPalette::Button);
        m_window->setAutoFillBackground(true);
    } else if (name == "Font.Name") {
        FontName = p.string();
        // Name and height may come in either order: each applies the font with what is known so
        // far, and the later one completes it.
        applyFont(FontHeight);
    } else if (name == "Font.Height")
        applyFont(p.integer());
    else if ((name == "Font.Charset" && p.identifier() == "DEFAULT_CHARSET") ||
             (name == "Font.Color" && p.identifier() == "clWindowText"))
        return; // the desktop's defaults
    else if (name == "OldCreateOrder")
        OldCreateOrder = p.boolean();
    else if (name == "PixelsPerInch")
        PixelsPerInch = p.integer();
    else if (name == "TextHeight")
        TextHeight = p.integer();
    else
        TComponent::SetProperty(p); // Left and Top: the window manager places the window
}

void TForm::applyFont(int height) {
    FontHeight = height;
    m_window->setFont(platform::formFont(FontName, height, m_fontStretch));
}

void TForm::finishReading() {
    m_tabOrder = chainTabOrder(m_components);
    std::vector<TLabel*> labels;
    for (const auto& component : m_components) {
        if (auto* label = dynamic_cast<TLabel*>(component.get())) labels.push_back(label);
    }
    m_fontStretch = platform::narrowSubstitute(*m_window, FontName, labels, [this](int stretch) {
        m_fontStretch = stretch;
        applyFont(FontHeight);
    });
    scaleToScreen(*this);
    // Sized only now, so the window takes ClientWidth and ClientHeight as scaleToScreen leaves
    // them.
    m_window->resize(ClientWidth, ClientHeight);

    Loaded();
    for (const auto& component : m_components)
        component->Loaded();
}
