#!/usr/bin/python3
"""A small GTK window that offers one URI for dragging, as a file manager or a browser would.

Usage: drag_source.py URI
The whole window is the drag source; it prints "ready" once it is shown, and "dropped" after a
drag that a target accepted.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def main():
    uri = sys.argv[1]
    window = Gtk.Window(title="Quillet drag source")
    window.set_default_size(200, 200)
    window.move(0, 0)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label="drag me"))
    window.add(area)
    targets = Gtk.TargetList.new([])
    targets.add_uri_targets(0)
    targets.add_text_targets(1)
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY | Gdk.DragAction.LINK)
    area.drag_source_set_target_list(targets)

    def give(_widget, _context, data, info, _time):
        if info == 0:
            data.set_uris([uri])
        else:
            data.set_text(uri, -1)

    area.connect("drag-data-get", give)
    area.connect("drag-end", lambda *_: print("dropped", flush=True))
    window.connect("destroy", Gtk.main_quit)
    window.connect("map-event", lambda *_: print("ready", flush=True))
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
