#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads the player's window as a screen reader does, through AT-SPI.

    atspi_look.py tree APP            the accessible tree of application APP
                                      as JSON: one object per node with
                                      depth, role, name, description,
                                      states, value (sliders, bars), text
    atspi_look.py events APP SECONDS  every accessible-name change of APP
                                      for SECONDS, one JSON object a line
                                      (role, name), after a line "listening"
    atspi_look.py events APP SECONDS NAME...
                                      the same, ending early once each NAME
                                      has been announced

pyatspi keeps its first view of the desktop, so each look is a process of
its own. Needs the session bus of the program (DBUS_SESSION_BUS_ADDRESS)
with the accessibility bus launched on it. Use /usr/bin/python3.
"""
import json
import sys
import threading

import pyatspi


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def node(acc, depth):
    states = acc.getState()
    entry = {
        "depth": depth,
        "role": acc.getRoleName(),
        "name": acc.name or "",
        "description": acc.description or "",
        "showing": states.contains(pyatspi.STATE_SHOWING),
        "visible": states.contains(pyatspi.STATE_VISIBLE),
    }
    try:
        entry["value"] = acc.queryValue().currentValue
    except NotImplementedError:
        pass
    try:
        text = acc.queryText()
        entry["text"] = text.getText(0, -1)
    except NotImplementedError:
        pass
    return entry


def walk(acc, depth, out):
    out.append(node(acc, depth))
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1, out)


def tree(app_name):
    app = application(app_name)
    if app is None:
        print("no application %r on the accessibility bus" % app_name, file=sys.stderr)
        return 1
    out = []
    walk(app, 0, out)
    print(json.dumps(out, indent=1))
    return 0


def events(app_name, seconds, until):
    awaited = set(until)

    def on_event(event):
        try:
            if event.source.getApplication().name != app_name:
                return
            name = event.source.name or ""
            print(json.dumps({"role": event.source.getRoleName(), "name": name}), flush=True)
        except Exception:  # a source that is gone already
            return
        awaited.discard(name)
        if until and not awaited:
            pyatspi.Registry.stop()

    pyatspi.Registry.registerEventListener(on_event, "object:property-change:accessible-name")
    # A daemon: ended early, the process does not wait for it.
    timer = threading.Timer(seconds, pyatspi.Registry.stop)
    timer.daemon = True
    timer.start()
    threading.Timer(0.5, lambda: print("listening", flush=True)).start()
    pyatspi.Registry.start()
    return 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "tree":
        return tree(sys.argv[2])
    if len(sys.argv) >= 4 and sys.argv[1] == "events":
        return events(sys.argv[2], float(sys.argv[3]), sys.argv[4:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
