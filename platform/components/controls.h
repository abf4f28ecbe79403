// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ports.h"
#include "tcomponent.h"

class QFont;
class QLabel;
class QPushButton;
class QWidget;
class TCustomForm;

// The height of a line of text as the form's layout counts it: the font's
// Windows ascent plus descent in pixels, each rounded, which is what the
// designed sizes were measured with (Qt's own line height is often smaller).
int TextHeightOf(const QFont& font);

// A component with a place on the form. Positions and sizes are in the form's
// pixels; the Qt widget (if the control has one) is a child of the form's window.
//
// Names: the design's names (Caption, Enabled, Value, Visible) are the public face of every
// control. The core's ports (setEnabled, value, setCaption) are private overrides: the core
// reaches them through its interfaces, and nothing else needs them.
class TControl : public TComponent {
public:
    TControl(TCustomForm& form, QWidget* widget);

    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    int TabOrder = -1; // -1: no place in the tab order
    bool Visible() const { return m_visible; }
    bool Enabled() const { return m_enabled; }

    QWidget* Widget() const { return m_widget; }
    void SetName(const std::string& name) override;
    void SetProperty(const FormProperty& property) override;
    virtual void ScaleBy(int numerator, int denominator);

protected:
    // What the description's Enabled and the core's setEnabled both come to.
    void enable(bool on);
    virtual void UpdateBounds();
    TCustomForm& m_form;

private:
    QWidget* m_widget;
    bool m_visible = true;
    bool m_enabled = true;
};

class TLabel final : public TControl, public core::TextLabel {
public:
    explicit TLabel(TCustomForm& form);
    static constexpr char StaticClassName[] = "TLabel";
    const char* ClassName() const override { return StaticClassName; }

    void SetProperty(const FormProperty& property) override;
    void Loaded() override;
    void ScaleBy(int numerator, int denominator) override;

    // The width the description gives: the caption's extent in the face the form was laid out for.
    int DesignWidth = 0;
    int TextWidth() const;
    void FontChanged() { UpdateBounds(); }

private:
    void setCaption(const std::string& text) override;
    void UpdateBounds() override; // automatic size: the text's extent
    QLabel* m_label;
    std::string m_focusControl;
};

class TButton final : public TControl, public core::Switchable {
public:
    explicit TButton(TCustomForm& form);
    static constexpr char StaticClassName[] = "TButton";
    const char* ClassName() const override { return StaticClassName; }

    void SetProperty(const FormProperty& property) override;
    void SetEvent(const std::string& name, const TNotifyEvent& handler) override;

    TNotifyEvent OnClick;

private:
    void setEnabled(bool on) override { enable(on); }
    QPushButton* m_button;
};
