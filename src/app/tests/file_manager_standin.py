#!/usr/bin/python3
"""A stand-in file manager on the session bus: owns org.freedesktop.FileManager1 and prints the
URLs of every ShowItems call, one per line, before answering it. Prints "ready" once it owns the
name. Ends when its standard input closes.
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """<node><interface name='org.freedesktop.FileManager1'>
<method name='ShowItems'><arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/></method>
</interface></node>"""


def on_call(_bus, _sender, _path, _interface, method, params, invocation):
    if method == "ShowItems":
        for uri in params.unpack()[0]:
            print(uri, flush=True)
    invocation.return_value(None)


def on_bus(bus, _name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    bus.register_object("/org/freedesktop/FileManager1", node.interfaces[0], on_call, None, None)


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE, on_bus,
                 lambda *_: print("ready", flush=True), lambda *_: sys.exit("FAIL: the name was taken"))
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_HUP | GLib.IO_IN,
                  lambda *_: loop.quit() or False)
loop.run()
