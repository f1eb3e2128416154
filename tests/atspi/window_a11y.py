"""What a screen reader finds in the real window: the application's accessibility tree as
WebKitGTK exposes it over AT-SPI, against the demo Hub. Signs in by keyboard, installs a
plug-in, is offered its update and cancels a slow download, all through AT-SPI's own
actions, checking the names and states a screen reader reads out on the way.

Run by tests/atspi/run, which sets up the environment."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

BUILD = os.environ["VELD_BUILD"]
APP = os.path.join(BUILD, "native/app/tarnwick-hub")
DEMO_HUB = os.path.join(BUILD, "tools/demo-hub/demo-hub")
EMAIL = "demo@veld.test"
PASSWORD = "veld-demo"
CATALOG = ["VELD Drift", "VELD Grain", "VELD Halo", "VELD Pulse", "VELD Tide", "VELD Ember"]
# Symbols a screen reader would read out as such.
BARE_SYMBOLS = {"↻", "✕", "—", "×"}
KEY_BACKSPACE = 0xFF08  # the X keysym
SKIPPED = 77  # CTest's SKIP_RETURN_CODE for this test


def wait_for(check, what, timeout=20.0):
    """Polls check until it returns something truthy; the tree changes under our feet, so an
    object that went away meanwhile counts as "not yet"."""
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        try:
            value = check()
            if value:
                return value
        except GLib.Error as e:
            last = e
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}" + (f": {last}" if last else ""))


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def walk(node):
    """Every object under node, depth first; objects that vanish while walking are skipped."""
    yield node
    try:
        count = node.get_child_count()
    except GLib.Error:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except GLib.Error:
            continue
        if child is not None:
            yield from walk(child)


def role(node):
    try:
        return node.get_role()
    except GLib.Error:
        return None


def name(node):
    try:
        return node.get_name() or ""
    except GLib.Error:
        return ""


def has_state(node, state):
    return node.get_state_set().contains(state)


def text(node):
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))


def press(node):
    """A push button's or tab's one action, as a screen reader's "activate" does it."""
    Atspi.Action.do_action(node, 0)


def type_text(field, value, shown=None):
    """Types into the focused field with synthesized key presses, and waits until they have
    arrived (they travel through the X server, other calls do not): until the field reads
    shown, or value itself."""
    Atspi.generate_keyboard_event(0, value, Atspi.KeySynthType.STRING)
    wait_for(lambda: text(field) == (shown or value), f"{shown or value!r} in the field")


def erase(field, count, empty):
    """Deletes count characters before the caret and waits until the field reads empty (an
    empty password field reads as its placeholder)."""
    for _ in range(count):
        Atspi.generate_keyboard_event(KEY_BACKSPACE, None, Atspi.KeySynthType.SYM)
    wait_for(lambda: text(field) == empty, "an empty field")


def dump(node, depth=0, out=None):
    """The tree as text, for the failure message."""
    out = [] if out is None else out
    try:
        out.append("  " * depth + f"[{node.get_role_name()}] {name(node)!r}")
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                dump(child, depth + 1, out)
    except GLib.Error as e:
        out.append("  " * depth + f"(gone: {e})")
    return out


class World:
    """The demo Hub on loopback, a throw-away HOME, and the application on the display."""

    def start(self):
        self.root = tempfile.mkdtemp(prefix="veld-atspi-")
        self.home = os.path.join(self.root, "home")
        os.mkdir(self.home)
        port_file = os.path.join(self.root, "demo-hub.port")
        self.hub = subprocess.Popen(
            [DEMO_HUB, "--port-file", port_file, "--sessions-file",
             os.path.join(self.root, "sessions")],
            stdout=subprocess.DEVNULL)
        port = wait_for(lambda: read(port_file).strip(), "the demo Hub")
        self.base = "http://127.0.0.1:" + port

        env = dict(os.environ, HOME=self.home, TARNWICK_HUB_API_BASE=self.base)
        env.pop("NO_AT_BRIDGE", None)  # it would keep the window off the accessibility bus
        self.app = subprocess.Popen([APP], env=env)
        self.node = wait_for(self._find_app, "the application on the accessibility bus")

    def _find_app(self):
        desktop = Atspi.get_desktop(0)
        desktop.clear_cache()  # the list of applications as it is now, not as first read
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == self.app.pid:
                return app
        return None

    def stop(self):
        for proc in (getattr(self, "app", None), getattr(self, "hub", None)):
            if proc and proc.poll() is None:
                proc.terminate()
                proc.wait(30)
        shutil.rmtree(self.root, ignore_errors=True)

    def control(self, action, **params):
        url = f"{self.base}/demo/{action}?{urllib.parse.urlencode(params)}"
        urllib.request.urlopen(urllib.request.Request(url, method="POST"), timeout=10).read()

    @property
    def vst3(self):
        return os.path.join(self.home, "Library/Audio/Plug-Ins/VST3")

    # ---- the tree -------------------------------------------------------------------

    def all(self, wanted_role, under=None):
        # Read afresh each time: WebKit may hand the page to a new web process, and a cached
        # child would still point at the one that went.
        if under is None:
            self.node.clear_cache()
        return [n for n in walk(under or self.node) if role(n) == wanted_role]

    def find(self, wanted_role, wanted_name):
        """The first object of the role whose name is wanted_name (or passes it, a function)."""
        match = wanted_name if callable(wanted_name) else (lambda n: n == wanted_name)
        for node in self.all(wanted_role):
            if match(name(node)):
                return node
        return None

    def button(self, wanted_name, timeout=20.0):
        return wait_for(lambda: self.find(Atspi.Role.PUSH_BUTTON, wanted_name),
                        f"a button named {wanted_name!r}", timeout)

    def rows(self):
        """{plug-in name: [its buttons' names]}, from the list panel. A row's text starts
        with the plug-in's name, on a line of its own."""
        panel = self.find(Atspi.Role.SCROLL_PANE, "Plug-ins")
        if panel is None:
            return {}
        out = {}
        for i in range(panel.get_child_count()):
            row = panel.get_child_at_index(i)
            title = text(row).split("\n", 1)[0]
            out[title] = [name(b) for b in self.all(Atspi.Role.PUSH_BUTTON, row)]
        return out

    def selected_tabs(self):
        return [name(t) for t in self.all(Atspi.Role.PAGE_TAB)
                if has_state(t, Atspi.StateType.SELECTED)]


class WindowAccessibility(unittest.TestCase):
    """One user's visit, in order; each step starts where the one before ended."""

    @classmethod
    def setUpClass(cls):
        cls.w = World()
        try:
            cls.w.start()
        except BaseException:
            cls.w.stop()
            raise
        # The page's tree lives in WebKit's web process, which joins the accessibility bus on
        # its own. Where it never does, there is nothing to check: say so and skip (status 77)
        # instead of failing every step on the environment.
        try:
            wait_for(lambda: cls.w.find(Atspi.Role.HEADING, lambda n: bool(n)),
                     "the page on the accessibility bus")
        except AssertionError as e:
            sys.stderr.write("\n".join(dump(cls.w.node)) + f"\nskipped: {e}\n")
            cls.w.stop()
            sys.exit(SKIPPED)

    @classmethod
    def tearDownClass(cls):
        cls.w.stop()

    def run(self, result=None):
        # A failed step shows the tree as it stood.
        failures = len(result.failures) + len(result.errors) if result else 0
        outcome = super().run(result)
        if result and len(result.failures) + len(result.errors) > failures:
            sys.stderr.write("\n".join(dump(self.w.node)) + "\n")
        return outcome

    def check_buttons_named(self):
        names = [name(b) for b in self.w.all(Atspi.Role.PUSH_BUTTON)]
        self.assertTrue(names)
        self.assertEqual([n for n in names if not n.strip() or n.strip() in BARE_SYMBOLS], [],
                         names)
        return names

    def test_1_sign_in_by_keyboard(self):
        w = self.w
        email = wait_for(lambda: w.find(Atspi.Role.ENTRY, lambda n: n.startswith("Email")),
                         "the e-mail field")
        self.assertIsNotNone(w.find(Atspi.Role.HEADING, "Sign in to VELD Hub"))
        # The e-mail field has the focus at start, so typing goes there.
        wait_for(lambda: has_state(email, Atspi.StateType.FOCUSED),
                 "the focus on the e-mail field")
        self.check_buttons_named()
        type_text(email, EMAIL)

        password = w.find(Atspi.Role.PASSWORD_TEXT, lambda n: n.startswith("Password"))
        Atspi.Component.grab_focus(password)
        wait_for(lambda: has_state(password, Atspi.StateType.FOCUSED),
                 "the focus on the password")
        empty = text(password)
        type_text(password, "not-it", shown="•" * 6)  # never read out
        press(w.button("Sign in"))
        # WebKit hands an element of role "alert" to AT-SPI as a notification.
        alert = wait_for(lambda: w.find(Atspi.Role.NOTIFICATION, lambda n: True),
                         "the sign-in error's alert")
        self.assertEqual(alert.get_attributes().get("computed-role"), "alert")
        wait_for(lambda: text(alert) == "Invalid email or password.", "the alert's text")

        Atspi.Component.grab_focus(password)
        wait_for(lambda: has_state(password, Atspi.StateType.FOCUSED), "the focus back")
        erase(password, 6, empty)
        type_text(password, PASSWORD, shown="•" * len(PASSWORD))
        press(w.button("Sign in"))
        wait_for(lambda: w.find(Atspi.Role.HEADING, "VELD plug-ins"), "the plug-ins view")
        rows = wait_for(lambda: len(w.rows()) == len(CATALOG) and w.rows(), "the catalog")
        self.assertEqual(list(rows), CATALOG)

    def test_2_every_button_says_what_it_does_to_which_plug_in(self):
        w = self.w
        press(w.button("Install VELD Grain 2.1.0"))
        w.button("Remove VELD Grain", timeout=60)
        w.control("publish", slug="veld-grain", version="2.3.0")
        press(w.button("Refresh catalog"))
        w.button("Update VELD Grain to 2.3.0")

        names = self.check_buttons_named()
        for expected in ["Refresh catalog", "Sign out", "Download update", "Dismiss update notice"]:
            self.assertIn(expected, names)
        rows = w.rows()
        self.assertEqual(list(rows), CATALOG)
        for plugin, buttons in rows.items():
            self.assertTrue(buttons, plugin)
            for button in buttons:
                self.assertIn(plugin, button, f"{button!r} in the row of {plugin}")
        self.assertEqual(rows["VELD Grain"], ["Update VELD Grain to 2.3.0", "Remove VELD Grain"])
        self.assertEqual(rows["VELD Drift"], ["Install VELD Drift 1.4.2"])

    def test_3_the_tabs_expose_which_one_is_selected(self):
        w = self.w
        tab_list = w.find(Atspi.Role.PAGE_TAB_LIST, "Show plug-ins")
        self.assertIsNotNone(tab_list)
        tabs = w.all(Atspi.Role.PAGE_TAB, tab_list)
        # Names as drawn: upper case by the style sheet.
        self.assertEqual([name(t).lower() for t in tabs], ["all", "free", "paid"])
        # Also while the focus is inside the list the tabs share.
        Atspi.Component.grab_focus(w.button("Update VELD Grain to 2.3.0"))
        wait_for(lambda: has_state(w.button("Update VELD Grain to 2.3.0"),
                                   Atspi.StateType.FOCUSED), "the focus on the row's button")
        self.assertEqual(w.selected_tabs(), ["ALL"])
        for tab, shown in [("FREE", ["VELD Drift", "VELD Pulse"]),
                           ("PAID", ["VELD Grain", "VELD Halo", "VELD Tide", "VELD Ember"]),
                           ("ALL", CATALOG)]:
            press(w.find(Atspi.Role.PAGE_TAB, tab))
            wait_for(lambda: w.selected_tabs() == [tab], f"{tab} alone selected")
            wait_for(lambda: list(w.rows()) == shown, f"the rows of {tab}")

    def test_4_a_download_in_progress_names_its_plug_in_and_can_be_cancelled(self):
        w = self.w
        # Slow enough that the download is still running when Cancel is pressed.
        w.control("throttle", bytes_per_second=4096)
        try:
            press(w.button("Install VELD Halo 3.0.1"))
            cancel = w.button("Cancel download of VELD Halo")
            busy = w.button(lambda n: n.startswith("Installing VELD Halo"))
            self.assertRegex(name(busy), r"^Installing VELD Halo(, \d+%)?$")
            self.check_buttons_named()
            press(cancel)
            w.button("Install VELD Halo 3.0.1")
        finally:
            w.control("throttle", bytes_per_second=0)
        self.assertEqual(os.listdir(w.vst3), ["VELD Grain.vst3"],
                         "nothing of the cancelled download written")

    def test_5_the_help_menu(self):
        w = self.w
        help_menu = w.find(Atspi.Role.MENU, "Help")
        self.assertEqual([name(i) for i in w.all(Atspi.Role.MENU_ITEM, help_menu)],
                         ["VELD Hub Support", "Show Plug-ins Folder"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
