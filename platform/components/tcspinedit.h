// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "controls.h"

#include <cstdint>

class SpinBox;

// The number field: any text may be typed; reading it as a number follows
// platform::parseSpinValue, and a text that is no number becomes "0". The arrow keys
// and the spin buttons step by Increment, wrapping around at the 32-bit limits.
class TCSpinEdit final : public TControl, public core::NumberField {
public:
    explicit TCSpinEdit(TCustomForm& form);
    static constexpr char StaticClassName[] = "TCSpinEdit";
    const char* ClassName() const override { return StaticClassName; }

    std::int32_t Value(); // not const: reading a text that is no number replaces it by "0"
    void SetValue(std::int32_t value);
    std::string Text() const;
    void SetText(const std::string& text);
    void SetProperty(const FormProperty& property) override;

    std::int32_t Increment = 1;

private:
    std::int32_t value() override { return Value(); }
    void setEnabled(bool on) override { enable(on); }
    SpinBox* m_box;
};
