#!/usr/bin/python3
"""A small window at the screen's top-left corner that lets the pointer drag the given paths away
as a text/uri-list, as a file manager does. Prints "ready" once it is on screen and "finished"
when a drag ends, then exits after the first drag.

Usage: drag_source.py PATH...
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

URIS = [GLib.filename_to_uri(path, None) for path in sys.argv[1:]]
SIZE = 200


def on_get_data(_widget, _context, selection, _info, _time):
    selection.set_uris(URIS)


def on_end(_widget, _context):
    print("finished", flush=True)
    # Let the drop's data request finish before going.
    GLib.timeout_add(500, Gtk.main_quit)


def on_mapped(_window, _event):
    print("ready", flush=True)
    return False


window = Gtk.Window(title="drag source")
window.set_default_size(SIZE, SIZE)
window.move(0, 0)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()
box.connect("drag-data-get", on_get_data)
box.connect("drag-end", on_end)
window.add(box)
window.connect("map-event", on_mapped)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
