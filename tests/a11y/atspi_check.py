"""Tessaly's main dialog, "General setup" and display window as a screen reader reads them
through AT-SPI (pyatspi), driven by the keyboard (xdotool), with the program already started
by atspi_test.sh. Every step waits a bounded time; the first failure ends the check."""

import re
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

INTERACTIVE = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_SLIDER, pyatspi.ROLE_SPIN_BUTTON,
    pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_COMBO_BOX,
}
events = []


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def pump(seconds, until=None):
    """Serves AT-SPI events for up to `seconds`; stops early once until() holds."""
    context = GLib.MainContext.default()
    end = time.time() + seconds
    while time.time() < end:
        while context.iteration(False):
            pass
        if until is not None and until():
            return True
        time.sleep(0.02)
    return until() if until is not None else True


def children(node):
    try:
        return [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:  # an object that went away meanwhile
        return []


def role(node):
    try:
        return node.getRole()
    except Exception:
        return None


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        if app is not None and app.name == "Tessaly":
            return app
    return None


def window(app, roles, names):
    for w in children(app):
        if w is not None and role(w) in roles and w.name in names:
            return w
    return None


def interactive(node, out):
    """The interactive objects under node, menus and the parts of lists left out."""
    for child in children(node):
        if child is None or role(child) == pyatspi.ROLE_MENU_BAR:
            continue
        if role(child) in INTERACTIVE:
            out.append(child)
        if role(child) != pyatspi.ROLE_COMBO_BOX:
            interactive(child, out)
    return out


def unnamed(node):
    return ["%s in %r" % (c.getRoleName(), node.name) for c in interactive(node, [])
            if not c.name.strip()]


def key(*keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=False)


def activate(title):
    ids = subprocess.run(["xdotool", "search", "--name", "^" + re.escape(title)],
                         capture_output=True, text=True, check=False).stdout.split()
    if not ids:
        fail("no X window named %r" % title)
    subprocess.run(["xdotool", "windowactivate", "--sync", ids[0]], check=False)
    pump(0.3)


def focused_in(node):
    for c in interactive(node, []) + [s for s in children(node)
                                      if role(s) == pyatspi.ROLE_STATUS_BAR]:
        if c.getState().contains(pyatspi.STATE_FOCUSED):
            return c
    return None


def reading_order(controls, split):
    """The left part, then the right part, each row by row, left to right in a row; a row
    takes a control while its middle lies above the bottom of the row's first control. The
    status line last."""
    boxes = {}
    for c in controls:
        e = c.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        boxes[c] = (e.x, e.y, e.width, e.height)
    status = [c for c in controls if role(c) == pyatspi.ROLE_STATUS_BAR]
    ordered = []
    for left in (True, False):
        part = sorted([c for c in controls if c not in status and (boxes[c][0] < split) == left],
                      key=lambda c: boxes[c][1])
        i = 0
        while i < len(part):
            top, bottom = boxes[part[i]][1], boxes[part[i]][1] + boxes[part[i]][3]
            j = i + 1
            while j < len(part) and boxes[part[j]][1] + boxes[part[j]][3] / 2 <= bottom:
                j += 1
            ordered += sorted(part[i:j], key=lambda c: boxes[c][0])
            i = j
    return ordered + status


def on_event(event):
    try:
        events.append((event.type, role(event.source), event.source.name, event.detail1,
                       event.source))
    except Exception:
        pass


def main():
    if not pump(30, lambda: find_app() is not None and
                window(find_app(), {pyatspi.ROLE_DIALOG}, {"Quillon Tessaly"}) is not None):
        fail("Tessaly did not appear on the accessibility bus within 30 s")
    app = find_app()
    dialog = window(app, {pyatspi.ROLE_DIALOG}, {"Quillon Tessaly"})
    display = window(app, {pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW}, {"Kernel", "Spectrum scope"})
    if display is None:
        fail("the display window is not in the tree: %s" %
             [(c.getRoleName(), c.name) for c in children(app)])
    for kind in ("object:state-changed:focused", "object:property-change:accessible-name",
                 "object:state-changed:showing"):
        pyatspi.Registry.registerEventListener(on_event, kind)

    # 1. Every interactive object of the main dialog has a name.
    missing = unnamed(dialog)
    if missing:
        fail("unnamed in the main dialog: %s" % missing)
    print("main dialog: %d interactive objects, all named" % len(interactive(dialog, [])))

    # 2. "General setup", opened from the keyboard (Alt+G), likewise; Escape closes it.
    activate("Quillon Tessaly")
    key("alt+g")
    if not pump(10, lambda: window(app, {pyatspi.ROLE_DIALOG}, {"General setup"}) is not None):
        fail("Alt+G did not open General setup")
    setup = window(app, {pyatspi.ROLE_DIALOG}, {"General setup"})
    missing = unnamed(setup)
    if missing:
        fail("unnamed in General setup: %s" % missing)
    print("General setup: %d interactive objects, all named" % len(interactive(setup, [])))
    key("Escape")
    if not pump(10, lambda: window(app, {pyatspi.ROLE_DIALOG}, {"General setup"}) is None):
        fail("Escape did not close General setup")

    # 3. A Tab walk visits every control of the main dialog once, in reading order.
    activate("Quillon Tessaly")
    stops = [c for c in interactive(dialog, [])
             if c.getState().contains(pyatspi.STATE_FOCUSABLE)
             and role(c.parent) != pyatspi.ROLE_COMBO_BOX]
    stops += [c for c in children(dialog) if role(c) == pyatspi.ROLE_STATUS_BAR]
    first = [c for c in stops if c.name == "Pass band, upper edge, Hz"
             and role(c) == pyatspi.ROLE_TEXT]
    if not first:
        fail("no edit named 'Pass band, upper edge, Hz'")
    first[0].queryComponent().grabFocus()
    if not pump(5, lambda: first[0].getState().contains(pyatspi.STATE_FOCUSED)):
        fail("the first control does not take the focus")
    walk = [first[0]]
    for _ in range(len(stops)):
        key("Tab")
        pump(3, lambda: focused_in(dialog) not in (None, walk[-1]))
        walk.append(focused_in(dialog))
    if walk[-1] != walk[0]:
        fail("Tab did not come back to the first control after %d steps" % len(stops))
    walk = walk[:-1]
    names = ["%s (%s)" % (c.name, c.getRoleName()) if c else "none" for c in walk]
    if len(set(walk)) != len(walk) or set(walk) != set(stops):
        fail("the Tab walk did not visit every control once: %s" % names)
    pass_band = [c for c in children(dialog)
                 if role(c) == pyatspi.ROLE_PANEL and c.name == "Pass band"][0]
    e = pass_band.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    expected = ["%s (%s)" % (c.name, c.getRoleName())
                for c in reading_order(stops, e.x + e.width)]
    if names != expected:
        fail("the Tab walk is not in reading order:\n  walked   %s\n  expected %s" %
             (names, expected))
    print("Tab walk: %d controls in reading order" % len(walk))

    # 4. The menu key on M1 opens its popup menu ("Save", "Ignore"); Escape closes it.
    m1 = [c for c in stops if c.name.startswith("M1")][0]
    m1.queryComponent().grabFocus()
    pump(3, lambda: m1.getState().contains(pyatspi.STATE_FOCUSED))
    del events[:]
    key("Menu")

    def popup_items():
        for t, r, _, shown, source in events:
            if t == "object:state-changed:showing" and r == pyatspi.ROLE_POPUP_MENU and shown:
                return [i.name for i in children(source)]
        return None
    if not pump(5, lambda: popup_items() is not None):
        fail("the menu key on M1 opened no popup menu")
    if popup_items() != ["Save", "Ignore"]:
        fail("the menu key on M1 opened %s, not the memory popup" % popup_items())
    print("menu key on M1: popup %s" % popup_items())
    key("Escape")
    pump(1)

    # 5. The status line's change to TX is seen as an event: its name, and a notification.
    activate("Quillon Tessaly")
    del events[:]
    key("alt+t")

    def heard(kind_role):
        return any(t in ("object:property-change:accessible-name", "object:state-changed:showing")
                   and r == kind_role and "TX" in (n or "") for t, r, n, _, _ in events)
    if not pump(5, lambda: heard(pyatspi.ROLE_STATUS_BAR) and heard(pyatspi.ROLE_NOTIFICATION)):
        fail("no event of the status line going to TX: %s" % events[-10:])
    print("TX: status bar and notification events seen")
    key("alt+t")
    if not pump(5, lambda: any("RX" in (n or "") for t, r, n, _, _ in events
                               if r == pyatspi.ROLE_NOTIFICATION)):
        fail("no notification of the return to RX")

    # 6. Sound on: the display window's text names the tone's peak, 1000 Hz within 20 Hz.
    key("ctrl+o")

    def peak():
        m = re.search(r"peak (\d+) Hz", display.description or "")
        return int(m.group(1)) if m else None
    if not pump(20, lambda: peak() is not None and abs(peak() - 1000) <= 20):
        fail("the display's text names no peak near 1000 Hz: %r" % display.description)
    print("display: %r" % display.description)
    key("ctrl+o")
    pump(1)
    print("PASS")


if __name__ == "__main__":
    main()
