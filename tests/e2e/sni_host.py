#!/usr/bin/python3
"""A stand-in for a desktop's StatusNotifierWatcher, for the end-to-end tests.

Owns org.kde.StatusNotifierWatcher on the session bus named by
DBUS_SESSION_BUS_ADDRESS, accepts item registrations, and reports on standard
output, one JSON object a line:

  {"event": "ready"}
  {"event": "registered", "service": NAME, "owner": UNIQUE_NAME, "pid": PID}
  {"event": "unregistered", "service": NAME, "owner": UNIQUE_NAME}

An item is unregistered when its bus name loses its owner (released or the
process gone). It also registers itself as a host, so items see one.

With --hold, it never answers an item's registration, like a desktop panel
that hangs, and reports {"event": "held", "service": NAME} instead.
Reading an item's properties and menu is done by SniItem in the tests.
"""

from __future__ import annotations

import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""


def say(**event: object) -> None:
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


class Watcher:
    def __init__(self, bus: Gio.DBusConnection, hold: bool) -> None:
        self.bus = bus
        self.hold = hold
        self.held: list[Gio.DBusMethodInvocation] = []
        self.items: dict[str, tuple[str, int]] = {}  # service -> (owner, watch id)

    def call_dbus(self, method: str, args: GLib.Variant, reply: str) -> GLib.Variant:
        return self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  method, args, GLib.VariantType(reply), Gio.DBusCallFlags.NONE, 2000, None)

    def on_call(self, _bus, sender, _path, _iface, method, params, invocation) -> None:
        if method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
            return
        service = params.unpack()[0]
        if self.hold:
            self.held.append(invocation)
            say(event="held", service=service)
            return
        if service.startswith("/"):  # an object path on the caller's own connection
            service = sender + service
        name = service.split("/", 1)[0]
        try:
            owner = self.call_dbus("GetNameOwner", GLib.Variant("(s)", (name,)), "(s)").unpack()[0]
            pid = self.call_dbus("GetConnectionUnixProcessID", GLib.Variant("(s)", (owner,)), "(u)").unpack()[0]
        except GLib.Error as e:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.InvalidArgs", e.message)
            return
        invocation.return_value(None)
        if service in self.items:
            return
        watch = Gio.bus_watch_name_on_connection(self.bus, name, Gio.BusNameWatcherFlags.NONE, None,
                                                 lambda *_: self.vanished(service))
        self.items[service] = (owner, watch)
        say(event="registered", service=service, owner=owner, pid=pid)
        self.bus.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", (service,)))

    def vanished(self, service: str) -> None:
        owner, watch = self.items.pop(service, (None, 0))
        if watch:
            Gio.bus_unwatch_name(watch)
            say(event="unregistered", service=service, owner=owner)
            self.bus.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemUnregistered",
                                 GLib.Variant("(s)", (service,)))

    def on_property(self, _bus, _sender, _path, _iface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", list(self.items))
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None


def main() -> int:
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    watcher = Watcher(bus, "--hold" in sys.argv[1:])
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    bus.register_object("/StatusNotifierWatcher", info, watcher.on_call, watcher.on_property, None)
    got = watcher.call_dbus("RequestName", GLib.Variant("(su)", (WATCHER, 4)), "(u)").unpack()[0]
    if got != 1:
        print(f"cannot own {WATCHER}: {got}", file=sys.stderr)
        return 1
    say(event="ready")
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
