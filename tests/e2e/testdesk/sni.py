# SPDX-License-Identifier: GPL-3.0-or-later
"""StatusNotifierItem tray hosts for a Desktop, and the D-Bus calls a host makes
on an item. Two hosts:

  ContextMenuHost   sni_host.py: a watcher and host that draws no menu; a click on the item
                    becomes the item's ContextMenu(x, y) or Activate(x, y), made by the test.
  XfcePanel         xfce4-panel 4.18 with only its notification area, under the desktop's X
                    server: its own watcher and host, which reads the item's exported menu
                    (com.canonical.dbusmenu) and shows it itself; the test drives that menu.

Both are started with the desktop's session bus and ended by the desktop like its other services.

    host = sni.ContextMenuHost(d); host.start()
    host.items()                                  # "bus name/object path" of each registered item
    sni.call(d, item, "ContextMenu", x, y)
    sni.menu_labels(d, item); sni.click_menu(d, item, "Pokaż")
"""

import os
import select
import subprocess
import time

from gi.repository import Gio, GLib

from .processes import descendants, terminate_pid, wait_for

WATCHER = ("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher")
ITEM = "org.kde.StatusNotifierItem"
DBUSMENU = "com.canonical.dbusmenu"
_buses = {}


def bus(d):
    """A connection of this process to the desktop's session bus (one per bus)."""
    if d.bus_address not in _buses:
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        _buses[d.bus_address] = Gio.DBusConnection.new_for_address_sync(d.bus_address, flags, None, None)
    return _buses[d.bus_address]


def _call(d, name, path, interface, method, signature=None, args=None, timeout=5000):
    params = GLib.Variant(signature, args) if signature else None
    return bus(d).call_sync(name, path, interface, method, params, None, Gio.DBusCallFlags.NONE, timeout,
                            None).unpack()


def _property(d, name, path, interface, prop):
    return _call(d, name, path, "org.freedesktop.DBus.Properties", "Get", "(ss)", (interface, prop))[0]


def _address(item):
    """(bus name, object path) of an item as a watcher lists it."""
    name, _, path = item.partition("/")
    return name, "/" + path if path else "/StatusNotifierItem"


def watcher_items(d):
    """The items the session's watcher lists; [] while there is no watcher."""
    try:
        return list(_property(d, *WATCHER, "RegisteredStatusNotifierItems"))
    except GLib.Error:
        return []


def item_pid(d, item):
    """The process that serves the item."""
    return _call(d, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "GetConnectionUnixProcessID", "(s)", (_address(item)[0],))[0]


def call(d, item, method, x, y):
    """ContextMenu, Activate or SecondaryActivate, as a host calls it on a click at (x, y)."""
    name, path = _address(item)
    _call(d, name, path, ITEM, method, "(ii)", (int(x), int(y)))


def _menu(d, item):
    name, path = _address(item)
    return name, _property(d, name, path, ITEM, "Menu")


def _entries(d, item):
    name, menu = _menu(d, item)
    _, layout = _call(d, name, menu, DBUSMENU, "GetLayout", "(iias)", (0, -1, ["label", "visible"]))
    return [(entry_id, props.get("label", "")) for entry_id, props, _ in layout[2]
            if props.get("visible", True)]


def menu_labels(d, item):
    """The labels of the item's exported menu, top down, as a host that draws it reads them."""
    return [label.replace("&", "") for _, label in _entries(d, item)]


def click_menu(d, item, label):
    """Chooses an entry of the exported menu as the host does when the user clicks it."""
    name, menu = _menu(d, item)
    for entry_id, text in _entries(d, item):
        if text.replace("&", "") == label:
            _call(d, name, menu, DBUSMENU, "AboutToShow", "(i)", (0,))
            _call(d, name, menu, DBUSMENU, "Event", "(isvu)", (entry_id, "clicked", GLib.Variant("i", 0),
                                                              int(time.time()) & 0xFFFFFFFF))
            return
    raise AssertionError(f"no menu entry {label!r} in {menu_labels(d, item)}")


class _Host:
    name = None

    def __init__(self, desktop):
        self.d = desktop

    def items(self):
        return watcher_items(self.d)

    def running(self):
        return self.name in self.d.services

    def stop(self, timeout=30):
        """Ends the host (SIGKILL, as a crash looks to its items) and waits until its watcher is gone."""
        service = self.d.services.pop(self.name)
        service.kill()
        if service.popen.stdout:
            service.popen.stdout.close()
        for pid in descendants(service.pid):
            terminate_pid(pid)
        wait_for(lambda: not self._watcher_owned(), timeout, "the watcher to leave the bus")

    def _watcher_owned(self):
        return _call(self.d, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "NameHasOwner", "(s)", (WATCHER[0],))[0]

    def _host_registered(self):
        try:
            return self._watcher_owned() and _property(self.d, *WATCHER, "IsStatusNotifierHostRegistered")
        except GLib.Error:
            return False


class ContextMenuHost(_Host):
    name = "sni-host"

    def start(self, timeout=30):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sni_host.py")
        service = self.d.spawn(self.name, ["/usr/bin/python3", script], stdout=subprocess.PIPE)
        ready, _, _ = select.select([service.popen.stdout], [], [], timeout)
        line = service.popen.stdout.readline().decode().strip() if ready else ""
        if line != "ready":
            self.d.check_alive(self.name)
            raise AssertionError(f"the SNI host said {line!r}")
        wait_for(self._host_registered, timeout, "the SNI host on the bus")


class XfcePanel(_Host):
    name = "xfce4-panel"
    # One panel along the top with the notification area alone; without a configuration the
    # panel first asks how to set itself up.
    CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty"><property name="plugin-1" type="string" value="systray"/></property>
</channel>
"""

    def start(self, timeout=30):
        folder = os.path.join(self.d.home, ".config/xfce4/xfconf/xfce-perchannel-xml")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "xfce4-panel.xml"), "w") as f:
            f.write(self.CONFIG)
        self.d.spawn(self.name, ["xfce4-panel", "--disable-wm-check"])

        def ready():
            self.d.check_alive(self.name)
            return self._host_registered()

        wait_for(ready, timeout, "xfce4-panel's notification area on the bus", interval=0.2)


HOSTS = {"context-menu": ContextMenuHost, "xfce": XfcePanel}
