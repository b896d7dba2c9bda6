#!/usr/bin/python3
"""Stands in for the new program after a restart: starts as the application does and says whether
it became the single instance, then lets the old bus connection's last holder go."""
import os
import signal

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio  # noqa: E402

app = Gio.Application(application_id="io.ravelbox.Ravelbox", flags=Gio.ApplicationFlags.FLAGS_NONE)
app.register(None)
os.kill(int(os.environ["RAVELBOX_NAME_HOLDER"]), signal.SIGKILL)
print("FAIL: the new program handed its launch over" if app.get_is_remote() else "PASS", flush=True)
