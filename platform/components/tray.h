// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tcomponent.h"

#include <chrono>
#include <functional>
#include <memory>

// Qt's own object name for the XEmbed tray icon's widget (made anew whenever a tray appears),
// the only way to tell it among the application's widgets. It is Qt-internal: a test looks
// for it in the Qt library in use, so that an update that renames it fails there.
inline constexpr char QtTrayIconWidgetName[] = "QSystemTrayIconSys";

class QAction;
class QMenu;
class QSystemTrayIcon;
class TCustomForm;

class TMenuItem final : public TComponent {
public:
    explicit TMenuItem(TCustomForm& form);
    static constexpr char StaticClassName[] = "TMenuItem";
    const char* ClassName() const override { return StaticClassName; }

    QAction* Action() const { return m_action; }
    void SetName(const std::string& name) override;
    void SetProperty(const FormProperty& property) override;
    void SetEvent(const std::string& name, const TNotifyEvent& handler) override;

    TNotifyEvent OnClick;

private:
    QAction* m_action;
};

class TPopupMenu final : public TComponent {
public:
    explicit TPopupMenu(TCustomForm& form);
    static constexpr char StaticClassName[] = "TPopupMenu";
    const char* ClassName() const override { return StaticClassName; }

    ~TPopupMenu() override;
    QMenu* Menu() const { return m_menu.get(); }
    void SetName(const std::string& name) override;
    void InsertComponent(TComponent& child) override;

private:
    std::unique_ptr<QMenu> m_menu;
};

// The notification-area icon: the application's icon, its title as tooltip, and
// PopupMenu as its context menu. The Qt icon is made when Visible is first set:
// making one asks the session bus for a tray host, which start-up need not wait for.
class TTrayIcon final : public TComponent {
public:
    explicit TTrayIcon(TCustomForm& form);
    static constexpr char StaticClassName[] = "TTrayIcon";
    const char* ClassName() const override { return StaticClassName; }

    bool Visible() const { return m_visible; }
    void SetVisible(bool on);
    TPopupMenu* PopupMenu() const { return m_popupMenu; }
    QSystemTrayIcon* Icon() const { return m_icon; } // null until first shown
    const std::string& ToolTip() const { return m_toolTip; }
    void SetProperty(const FormProperty& property) override;
    void Loaded() override;

    // Whether a tray can show the icon now; tests put their own answer here.
    static bool (*TrayAvailable)();

    // Called while Visible when a tray host has gone and Qt sees no tray once TrayGoneGrace has
    // passed: nothing shows the icon then.
    std::function<void()> OnTrayGone;
    // Read as the icon is made; tests put their own here.
    static std::chrono::milliseconds TrayGoneGrace;

private:
    void show(bool on);
    void trayMayBeGone();

    TCustomForm& m_form;
    QSystemTrayIcon* m_icon = nullptr;
    std::string m_toolTip;
    TPopupMenu* m_popupMenu = nullptr;
    std::string m_popupMenuName;
    bool m_visible = false;
};
