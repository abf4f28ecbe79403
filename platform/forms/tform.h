// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tcustomform.h"

#include <QObject>

#include <memory>
#include <string>
#include <vector>

class QWidget;
class TControl;

// A window built from its form description (form_builder.h): by default the resource named
// after the form's class in capitals (":/TFORM1" for TForm1). The description's events are
// bound to the slots of that class by name, so a derived form declares its handlers as
// slots `Name(TObject*)` and passes its staticMetaObject here. Its font (form_font.h), its
// scaling to the screen (form_scaling.h) and its tab order (tab_order.h) have units of their own.
class TForm : public QObject, public TCustomForm {
    Q_OBJECT

public:
    TForm(TComponent* owner, const QMetaObject& formClass, const char* description = nullptr);
    ~TForm() override;

    const char* ClassName() const override { return m_className.c_str(); }
    QWidget* Window() const override { return m_window.get(); }
    QObject* QtOwner() override { return this; }
    const std::vector<TControl*>& TabOrderList() const { return m_tabOrder; }
    void FocusFirstControl();

    void SetName(const std::string& name) override;
    void SetProperty(const FormProperty& property) override;

    std::string Caption; // as the description gives it; the window's title starts as this
    int ClientWidth = 0;
    int ClientHeight = 0;
    std::string FontName;
    int FontHeight = 0;
    bool OldCreateOrder = false; // kept as read; nothing on this platform depends on it
    int PixelsPerInch = 96;
    int TextHeight = 13;

private:
    friend class FormBuilder;
    friend void scaleToScreen(TForm& form);
    void applyFont(int height);
    void finishReading();

    std::string m_className;
    // Destroyed before the components (they live in the base): while it closes it
    // still sends events (a focus leaving the field) that reach their owners.
    std::unique_ptr<QWidget> m_window;
    std::vector<TControl*> m_tabOrder;
    int m_fontStretch = 100; // below 100 only for a narrowed fallback face
};
