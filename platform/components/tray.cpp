// SPDX-License-Identifier: GPL-3.0-or-later
#include "tray.h"

#include "app_identity.h"
#include "exceptions.h"
#include "guard.h"
#include "tcustomform.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

namespace {

// Qt's XEmbed tray icon opens its menu as the right button goes down; ours opens when
// the button comes up, at the pointer. A StatusNotifierItem host either shows the exported
// menu itself, or (swaybar, for one) only asks for it with ContextMenu: Qt reports that as a
// Context activation without the host's point, so the menu opens at the pointer, which is
// where the host was clicked.
class MenuOnRelease final : public QObject {
public:
    explicit MenuOnRelease(QSystemTrayIcon* icon)
        : QObject(icon)
        , m_icon(icon) {
        // Deactivating goes on after this signal and closes every popup: the menu opens once it is done.
        QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this,
                         [this](Qt::ApplicationState state) {
                             if (m_waiting && state != Qt::ApplicationActive)
                                 QMetaObject::invokeMethod(
                                     this,
                                     [this] {
                                         if (m_waiting) popup();
                                     },
                                     Qt::QueuedConnection);
                         });
        QObject::connect(icon, &QSystemTrayIcon::activated, this,
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             if (reason == QSystemTrayIcon::Context && !m_waiting) request();
                         });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        QMenu* const menu = m_icon->contextMenu();
        if (menu && watched == menu) noteMenu(type);
        if (type == QEvent::ApplicationDeactivate && watched == qApp) afterDeactivation();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease) return false;
        if (static_cast<QMouseEvent*>(event)->button() != Qt::RightButton ||
            watched->objectName() != QLatin1String(QtTrayIconWidgetName))
            return false;
        if (type == QEvent::MouseButtonRelease && !m_waiting) request();
        return true;
    }

private:
    void request() {
        m_at = QCursor::pos();
        m_reopened = false;
        // Just after the active window was hidden or minimised, Qt still waits for the focus
        // to come back before it deactivates the application, and deactivating closes every
        // menu: so the menu waits for that, or for a second at most.
        const QWindow* focus = QGuiApplication::focusWindow();
        if (focus && QGuiApplication::applicationState() == Qt::ApplicationActive &&
            (focus->visibility() == QWindow::Hidden || focus->visibility() == QWindow::Minimized)) {
            m_waiting = true;
            QTimer::singleShot(1000, this, [this] {
                if (m_waiting) popup();
            });
        } else {
            popup();
        }
    }

    void popup() {
        m_waiting = false;
        if (QMenu* menu = m_icon->contextMenu()) menu->popup(m_at);
    }

    // Qt closes every popup when the application is deactivated, and a deactivation that the
    // window's hiding set going may still come after the menu opened: the menu mapped, and was
    // gone a millisecond later (about one time in eight on a busy machine, on XEmbed trays and
    // ContextMenu hosts alike). A menu closed so, untouched, is opened again once the
    // deactivation is done; one the user clicked in or beside, or left with Escape, stays closed.
    void noteMenu(QEvent::Type type) {
        switch (type) {
        case QEvent::Show:
            m_untouched = true;
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::KeyPress:
            m_untouched = false;
            break;
        case QEvent::Hide:
            // Qt closes the popups and then sends the deactivation, in one call: a deactivation
            // seen before this returns to the event loop is the one that closed the menu.
            m_closedUntouched = m_untouched;
            QMetaObject::invokeMethod(
                this, [this] { m_closedUntouched = false; }, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }

    void afterDeactivation() {
        if (!m_closedUntouched || m_reopened) return;
        m_closedUntouched = false;
        m_reopened = true; // once: the next deactivation comes only from the user's own doing
        QMetaObject::invokeMethod(
            this, [this] { popup(); }, Qt::QueuedConnection);
    }

    QSystemTrayIcon* m_icon;
    QPoint m_at;
    bool m_waiting = false;
    bool m_untouched = false;       // the menu is open and has had no click nor key
    bool m_closedUntouched = false; // ...and has just been closed so
    bool m_reopened = false;        // since the last right click
};

// Qt adds the icon again whenever a tray comes, but tells nothing when a tray goes. Each of
// its two ways to show the icon is watched as Qt itself watches it: an XEmbed tray's end is
// Qt taking its icon's widget down (it does when the tray manager's window is destroyed, or
// another manager takes over), a StatusNotifierItem host's end is the watcher's name leaving
// the session bus. Either starts the grace; only its end asks whether a tray is there.
class TrayDeparture final : public QObject {
public:
    TrayDeparture(QSystemTrayIcon* icon, QTimer* grace)
        : QObject(icon)
        , m_grace(grace) {
        auto* watcher = new QDBusServiceWatcher(QStringLiteral("org.kde.StatusNotifierWatcher"),
                                                QDBusConnection::sessionBus(),
                                                QDBusServiceWatcher::WatchForUnregistration, this);
        QObject::connect(watcher, &QDBusServiceWatcher::serviceUnregistered, m_grace,
                         [this] { m_grace->start(); });
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Also met while the icon itself is being destroyed: nothing here may reach further.
        if (event->type() == QEvent::Hide && watched->objectName() == QLatin1String(QtTrayIconWidgetName))
            m_grace->start();
        return false;
    }

private:
    QTimer* m_grace;
};

} // namespace

TMenuItem::TMenuItem(TCustomForm& form)
    : TComponent(&form)
    , m_action(new QAction(form.QtOwner())) {
    QObject::connect(m_action, &QAction::triggered, m_action, [this] { guarded([this] { OnClick(this); }); });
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
    if (name == "OnClick")
        OnClick = handler;
    else
        TComponent::SetEvent(name, handler);
}

// No parent window: the menu belongs to the tray icon, not to the main window, so an error
// box that is modal to the main window leaves it usable.
TPopupMenu::TPopupMenu(TCustomForm& form)
    : TComponent(&form)
    , m_menu(std::make_unique<QMenu>()) {}

TPopupMenu::~TPopupMenu() = default;

void TPopupMenu::SetName(const std::string& name) {
    TComponent::SetName(name);
    m_menu->setObjectName(QString::fromStdString(name));
}

void TPopupMenu::InsertComponent(TComponent& child) {
    if (auto* item = dynamic_cast<TMenuItem*>(&child))
        m_menu->addAction(item->Action());
    else
        TComponent::InsertComponent(child);
}

bool (*TTrayIcon::TrayAvailable)() = QSystemTrayIcon::isSystemTrayAvailable;
// A host started again at once (by a session manager or a supervisor) is usually back within
// this, while a host gone for good is still answered within about a second.
std::chrono::milliseconds TTrayIcon::TrayGoneGrace{800};

TTrayIcon::TTrayIcon(TCustomForm& form)
    : TComponent(&form)
    , m_form(form)
    // The title as it stands when the component is created, cut as the tray's own limit is.
    , m_toolTip(QString::fromStdString(platform::applicationTitle()).left(127).toStdString()) {}

void TTrayIcon::SetVisible(bool on) {
    if (on != m_visible) show(on);
    // An icon that no tray shows is no way back to the window: every "Do Traya" stops here
    // while there is no tray, not only the first.
    if (on && !TrayAvailable()) throw EOutOfResources("Cannot create shell notification icon");
}

void TTrayIcon::show(bool on) {
    m_visible = on;
    if (on && !m_icon) {
        // The application object's icon, which it sets as every window's.
        m_icon = new QSystemTrayIcon(QApplication::windowIcon(), m_form.QtOwner());
        m_icon->setObjectName(QString::fromStdString(Name()));
        m_icon->setToolTip(QString::fromStdString(m_toolTip));
        if (m_popupMenu) m_icon->setContextMenu(m_popupMenu->Menu());
        QCoreApplication::instance()->installEventFilter(new MenuOnRelease(m_icon));
        // Children of the icon: they go with it, in the same teardown as this component, so the
        // grace never ends after it.
        auto* grace = new QTimer(m_icon);
        grace->setSingleShot(true);
        grace->setInterval(TrayGoneGrace);
        QObject::connect(grace, &QTimer::timeout, grace, [this] { guarded([this] { trayMayBeGone(); }); });
        new TrayDeparture(m_icon, grace);
    }
    // Shown to Qt even without a tray: Qt watches for one and adds the icon whenever a
    // tray appears, and again each time the tray is made anew.
    if (m_icon) m_icon->setVisible(on);
}

void TTrayIcon::trayMayBeGone() {
    if (m_visible && OnTrayGone && !TrayAvailable()) OnTrayGone();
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
