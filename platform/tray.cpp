// SPDX-License-Identifier: GPL-3.0-or-later
#include "tray.h"

#include "exceptions.h"
#include "tapplication.h"
#include "tform.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

// Puts Qt actions, a context menu and the system tray icon behind components that are set up by
// property and event names. Menu items hand their actions to the popup menu as they are inserted.
// The tray icon first keeps only its menu's name, and Loaded turns that into a pointer. The Qt
// icon is made on the first successful show and takes its menu then, so Loaded has to run before
// that show.
TMenuItem::TMenuItem(TForm& form)
    : TComponent(&form)
    , m_action(new QAction(&form)) {
    // OnClick is read at each trigger, so a handler assigned after construction is still the one
    // called.
    QObject::connect(m_action, &QAction::triggered, m_action, [this] { guarded([this] { OnClick(this); }); });
}

std::string TMenuItem::Caption() const {
    return m_action->text().toStdString();
}

void TMenuItem::SetName(const std::string& name) {
    TComponent::SetName(name);
    m_action->setObjectName(QString::fromStdString(name));
}

void TMenuItem::SetProperty(const FormProperty& property) {
    if (property.name == "Caption")
        m_action->setText(QString::fromStdString(property.string()));
    else
        TComponent::SetProperty(property);
}

void TMenuItem::SetEvent(const std::string& name, const TNotifyEvent& handler) {
    if (name != "OnClick") TComponent::SetEvent(name, handler);
    OnClick = handler;
}

TPopupMenu::TPopupMenu(TForm& form)
    : TComponent(&form)
    , m_menu(new QMenu(form.Window())) {}

void TPopupMenu::SetName(const std::string& name) {
    TComponent::SetName(name);
    m_menu->setObjectName(QString::fromStdString(name));
}

void TPopupMenu::InsertComponent(TComponent& child) {
    auto* item = dynamic_cast<TMenuItem*>(&child);
    if (!item) TComponent::InsertComponent(child);
    m_menu->addAction(item->Action());
}

TTrayIcon::TTrayIcon(TForm& form)
    : TComponent(&form)
    , m_form(form)
    // The title as it stands when the component is created, cut as the tray's own limit is.
    , m_toolTip(QString::fromStdString(Application->Title).left(127).toStdString()) {}

// Repeating the current state does nothing. Hiding keeps the Qt icon, so a later show reuses it
// with the name, tooltip and menu it was created with.
void TTrayIcon::SetVisible(bool on) {
    if (on == m_visible) return;
    m_visible = on;
    if (on && !QSystemTrayIcon::isSystemTrayAvailable())
        throw Exception("Cannot create shell notification icon");
    if (on && !m_icon) {
        m_icon = new QSystemTrayIcon(Application->Icon(), &m_form);
        m_icon->setObjectName(QString::fromStdString(Name()));
        m_icon->setToolTip(QString::fromStdString(m_toolTip));
        if (m_popupMenu) m_icon->setContextMenu(m_popupMenu->Menu());
    }
    // Hiding before any icon was made leaves the pointer null, hence the test.
    if (m_icon) m_icon->setVisible(on);
}

void TTrayIcon::SetProperty(const FormProperty& property) {
    if (property.name == "PopupMenu")
        m_popupMenuName = property.identifier();
    else if (property.name == "Visible")
        SetVisible(property.boolean());
    else
        TComponent::SetProperty(property);
}

void TTrayIcon::Loaded() {
    // The menu comes later in the description than the icon, so it is looked up once all is read.
    if (!m_popupMenuName.empty()) m_popupMenu = m_form.component<TPopupMenu>(m_popupMenuName);
}
