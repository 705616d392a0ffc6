#!/usr/bin/python3
"""Another program's window that a link or a file can be dragged from: a
small orange window, kept above others, titled "Velquinor test drag source",
that offers what it is given as a text/uri-list (and as text) when a drag
starts on it. The test drives the drag with xdotool.

Usage: drag_source.py URI...
"""

from __future__ import annotations

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

TITLE = "Velquinor test drag source"
SIZE = 240


def main(uris: list[str]) -> int:
    window = Gtk.Window(title=TITLE)
    window.set_default_size(SIZE, SIZE)
    window.move(0, 0)
    window.set_keep_above(True)
    area = Gtk.EventBox()
    area.override_background_color(Gtk.StateFlags.NORMAL, Gdk.RGBA(1, 0.5, 0, 1))
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY | Gdk.DragAction.LINK)
    area.drag_source_add_uri_targets()
    area.drag_source_add_text_targets()

    def give(_widget, _context, data, info, _time) -> None:
        if not data.set_uris(uris):
            data.set_text("\n".join(uris), -1)

    area.connect("drag-data-get", give)
    window.add(area)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    print("ready", flush=True)
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
