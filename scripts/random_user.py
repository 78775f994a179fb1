#!/usr/bin/env python3
"""A seeded random user: writes a scenario for the simulated desktop in which a user does random
things at a steady pace: applications launch, open windows, quit and crash; windows are closed,
dragged and resized; key bindings are pressed, the one that switches between the tree and the
scroll layout among them; displays are plugged in and out; spaces switch and Mission Control opens
and closes. Every action is valid when it runs (a window is closed only while
it is open, at least one display stays plugged in), and `check = true` steps come along the way.
The displays are a desk's: the one the scenario starts with and three more, each plugged in again
and again as itself (by its id), so that what the server keeps of every display it has seen stays
as it is once each has been plugged in.

The same seed and options give the same file, byte for byte.

The user plays in rounds of the same number of actions, each ending the same way: every
application quits, the desk's displays are as at the start (the first alone, at the origin, after a
display change the server has handled with no window left) with its first space shown, a check, and
a rest of REST_STEPS quiet waits, after each of which the server
reads its live heap, so that the soak compares the server at equal states. The scenario starts with
a quiet wait (the measuring script's baseline) and each of the desk's displays plugged in and out
once, so that what the server keeps of every display it has seen is there from the first round; then
the user fills the desk (every application and window it ever has at once, the layout switched
between the tree and the scroll kind over and over, each layout that made shown again and changed
with every window in it, Mission Control, every display plugged in), so
that what the server keeps as high-water capacity reaches in the first round what the random rounds
after it stay below. It ends with the last round's rest and a click on the status menu's "Quit".

    scripts/random_user.py --seed 7 --seconds 60 --rate 4 > user.toml
    scripts/random_user.py --seed 7 --actions 500 -o user.toml
"""

import argparse
import random
import sys

# The key bindings of scenarios/demo-config.toml, which the soak runs with: the default ones, less
# "save_and_exit" (it ends the run), "toggle_space_activated" (it leaves the user's windows
# unmanaged on purpose, which the checks would count against the server) and "debug", then the
# scroll layout's. Switching between the layout kinds is an action of its own (LAYOUT_KIND_KEY),
# so that every run uses both kinds.
KEYS = [
    "Alt + H", "Alt + J", "Alt + K", "Alt + L",
    "Alt + Shift + H", "Alt + Shift + J", "Alt + Shift + K", "Alt + Shift + L",
    "Alt + Ctrl + H", "Alt + Ctrl + J", "Alt + Ctrl + K", "Alt + Ctrl + L",
    "Alt + Ctrl + Minus", "Alt + Ctrl + Equal",
    "Alt + A", "Alt + D", "Alt + N", "Alt + P",
    "Alt + Backslash", "Alt + Equal",
    "Alt + T", "Alt + S", "Alt + E",
    "Alt + Ctrl + Digit0",
    "Alt + Shift + Space", "Alt + Space", "Alt + F",
    "Alt + Shift + T", "Alt + Shift + W",
]
LAYOUT_KIND_KEY = "Alt + Shift + S"

APP_NAMES = ["Editor", "Shell", "Mail", "Browser", "Notes", "Music", "Calendar", "Preview"]
EDGES = ["left", "right", "top", "bottom"]
# The desk's displays by id: the first is the one the scenario starts with.
DESK = {1: (1440, 900), 2: (1920, 1080), 3: (2560, 1440), 4: (1280, 800)}
SPACES = 2  # on every display, so that "space = 2" is valid wherever the focus is

# Relative weights of the actions.
WEIGHTS = {
    "launch": 6, "open": 14, "press": 30, "layout_kind": 3, "close": 6, "quit": 2, "crash": 1,
    "drag": 8, "resize": 6, "add_display": 1, "remove_display": 1, "space": 3,
    "mission_control": 1, "wait": 3,
}
MAX_APPS = 6
MAX_WINDOWS = 14
MAX_DISPLAYS = 3
START_WAIT = 2.0  # seconds before the first action
CHECK_WAIT = 1.0  # seconds before each check
# A round's rest: this many quiet waits in a row (scripts/soak_judge.py finds the rests by them),
# more than twice the readings of a burst the soak's judge must not see.
REST_STEPS = 25
REST_WAIT = 0.2
# The switches between the layout kinds while the desk is full, before a display change collects
# the layouts switched away from: more than the random rounds make in a row.
FILL_SWITCHES = 8
# Then each of the layouts that made shown in turn ("next_layout") and changed with every window in
# it: the most layout nodes the server holds at once, which a random round reaches now and then
# (a layout shown again takes in the space's windows).
NEXT_LAYOUT_KEY = "Alt + N"
FILL_CHANGE_KEY = "Alt + Shift + J"
ROUND_ACTIONS = 200  # about a minute at the default rate


def toml_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def number(value):
    """A number as TOML writes it, the same on every platform."""
    if isinstance(value, float):
        text = f"{value:.3f}".rstrip("0")
        return text + "0" if text.endswith(".") else text
    return str(value)


class User:
    def __init__(self, seed, rate, check_every, without=()):
        self.rng = random.Random(seed)
        self.without = set(without)
        self.settle = 1.0 / rate
        self.check_every = check_every
        self.apps = {}          # name -> list of window titles, in opening order
        self.launched = 0
        self.windows_opened = 0
        self.displays = [(*DESK[1], 0, 0, 1)]  # width, height, x, y, id
        self.mission_control = False
        self.steps = []         # (key, TOML value)
        self.seconds = 0.0      # the time the steps take at their pace
        self.since_check = 0

    # ---- Steps ----

    def step(self, key, value, seconds=None):
        self.steps.append((key, value))
        self.seconds += self.settle if seconds is None else seconds

    def window(self):
        """A random open window: (application, title)."""
        owners = [(app, title) for app, titles in self.apps.items() for title in titles]
        return self.rng.choice(owners)

    def window_count(self):
        return sum(len(titles) for titles in self.apps.values())

    def possible(self):
        n = self.window_count()
        return {
            "launch": len(self.apps) < MAX_APPS,
            "open": bool(self.apps) and n < MAX_WINDOWS,
            "press": True,
            "layout_kind": True,
            "close": n > 0,
            # Two applications at least stay running between the start and the end.
            "quit": len(self.apps) > 2,
            "crash": len(self.apps) > 2,
            "drag": n > 0,
            "resize": n > 0,
            "add_display": len(self.displays) < MAX_DISPLAYS,
            "remove_display": len(self.displays) > 1,
            "space": True,
            "mission_control": True,
            "wait": True,
        }

    def random_action(self):
        # While Mission Control shows, the user closes it first.
        if self.mission_control:
            self.mission_control = False
            self.step("mission_control", "false")
            return
        possible = self.possible()
        names = [name for name in WEIGHTS if possible[name] and name not in self.without]
        action = self.rng.choices(names, [WEIGHTS[name] for name in names])[0]
        getattr(self, "do_" + action)()
        self.since_check += 1
        if self.since_check >= self.check_every and not self.mission_control:
            self.check()

    def check(self):
        # A quiet second first, so that the check sees the desktop at rest, not in the middle of
        # an animation.
        self.since_check = 0
        self.step("wait", number(CHECK_WAIT), CHECK_WAIT)
        self.step("check", "true")

    # ---- Actions ----

    def do_launch(self):
        self.launched += 1
        base = APP_NAMES[(self.launched - 1) % len(APP_NAMES)]
        name = f"{base} {self.launched}"
        self.apps[name] = []
        bundle = "com.example." + name.lower().replace(" ", "")
        self.step("launch", f"{{ name = {toml_string(name)}, bundle_id = {toml_string(bundle)} }}")

    def do_open(self):
        app = self.rng.choice(sorted(self.apps))
        frame = ""
        if self.rng.random() < 0.5:
            width, height, x, y, _ = self.displays[0]
            w = self.rng.randrange(300, 900)
            h = self.rng.randrange(200, 700)
            fx = x + self.rng.randrange(0, max(1, width - w))
            fy = y + 25 + self.rng.randrange(0, max(1, height - 25 - h))
            frame = f", frame = [{fx}, {fy}, {w}, {h}]"
        self.open_window(app, frame)

    def open_window(self, app, frame=""):
        self.windows_opened += 1
        title = f"document {self.windows_opened}"
        self.apps[app].append(title)
        self.step("open", f"{{ app = {toml_string(app)}, title = {toml_string(title)}{frame} }}")

    def do_press(self):
        self.step("press", toml_string(self.rng.choice(KEYS)))

    def do_layout_kind(self):
        self.step("press", toml_string(LAYOUT_KIND_KEY))

    def do_close(self):
        app, title = self.window()
        self.apps[app].remove(title)
        self.step("close", f"{{ app = {toml_string(app)}, title = {toml_string(title)} }}")

    def end_app(self, action):
        app = self.rng.choice(sorted(self.apps))
        del self.apps[app]
        self.step(action, toml_string(app))

    def do_quit(self):
        self.end_app("quit")

    def do_crash(self):
        self.end_app("crash")

    def do_drag(self):
        app, title = self.window()
        dx, dy = self.rng.randrange(-300, 301), self.rng.randrange(-200, 201)
        self.step("drag", f"{{ app = {toml_string(app)}, title = {toml_string(title)}, "
                          f"by = [{dx}, {dy}] }}")

    def do_resize(self):
        app, title = self.window()
        edge = self.rng.choice(EDGES)
        by = self.rng.randrange(-150, 151)
        self.step("resize", f"{{ app = {toml_string(app)}, title = {toml_string(title)}, "
                            f"edge = {toml_string(edge)}, by = {by} }}")

    def do_add_display(self, display=None):
        plugged = {d[4] for d in self.displays}
        if display is None:
            display = self.rng.choice([i for i in DESK if i not in plugged])
        width, height = DESK[display]
        x = max(d[2] + d[0] for d in self.displays)
        self.displays.append((width, height, x, 0, display))
        self.step("add_display", f"{{ width = {width}, height = {height}, x = {x}, y = 0, "
                                 f"spaces = {SPACES}, id = {display} }}")

    def do_remove_display(self, index=None):
        if index is None:
            index = self.rng.randrange(len(self.displays))
        del self.displays[index]
        # The main display sits at the origin: when it goes, the first display left becomes the
        # main one and the whole arrangement moves with it to the origin, as the desktop does.
        _, _, x0, y0, _ = self.displays[0]
        self.displays = [(w, h, x - x0, y - y0, i) for w, h, x, y, i in self.displays]
        self.step("remove_display", str(index + 1))

    def do_space(self):
        self.step("space", str(self.rng.randrange(1, SPACES + 1)))

    def do_mission_control(self):
        self.mission_control = True
        self.step("mission_control", "true")

    def do_wait(self):
        seconds = self.rng.randrange(1, 9) / 4
        self.step("wait", number(seconds), seconds)

    # ---- The whole scenario ----

    def start(self):
        self.step("wait", number(START_WAIT), START_WAIT)
        for display in sorted(DESK)[1:]:
            self.do_add_display(display)
            self.do_remove_display(len(self.displays) - 1)
        self.fill()

    def fill(self):
        """Every application and window the user ever has at once, each layout kind drawn in turn
        with them all and each layout that made shown again and changed with them all, Mission
        Control shown, then as many displays as ever: the server's arrays,
        the layouts kept for each space and the drawings reach their high-water marks here."""
        while len(self.apps) < MAX_APPS:
            self.do_launch()
        while self.window_count() < MAX_WINDOWS:
            self.open_window(sorted(self.apps)[self.window_count() % MAX_APPS])
        for _ in range(FILL_SWITCHES):
            self.do_layout_kind()
            self.step("press", toml_string("Alt + J"))
        for _ in range(FILL_SWITCHES + 1):
            self.step("press", toml_string(NEXT_LAYOUT_KEY))
            self.step("press", toml_string(FILL_CHANGE_KEY))
        self.do_mission_control()
        self.mission_control = False
        self.step("mission_control", "false")
        while len(self.displays) < MAX_DISPLAYS:
            self.do_add_display(min(i for i in DESK if i not in {d[4] for d in self.displays}))
        self.check()

    def end_round(self):
        if self.mission_control:
            self.mission_control = False
            self.step("mission_control", "false")
        for app in sorted(self.apps):
            self.step("crash" if "quit" in self.without else "quit", toml_string(app))
        self.apps.clear()
        # The desk as at the start: the first display plugged in again if it went, then the others
        # out, the last first, so that it ends alone at the origin. The second is plugged in and
        # out once more, so that every round ends with the server's handling of a display change
        # after its last window went (it collects the layouts switched away from there).
        if all(d[4] != 1 for d in self.displays):
            self.do_add_display(1)
        while len(self.displays) > 1:
            self.do_remove_display(max(i for i, d in enumerate(self.displays) if d[4] != 1))
        self.do_add_display(2)
        self.do_remove_display(1)
        self.step("space", "1")
        self.check()
        for _ in range(REST_STEPS):
            self.step("wait", number(REST_WAIT), REST_WAIT)

    def finish(self):
        self.step("click", toml_string("Quit"))

    def text(self, seed):
        lines = [
            f"# A random user (seed {seed}), written by scripts/random_user.py.",
            f"title = {toml_string(f'A random user, seed {seed}')}",
            f"settle = {number(self.settle)}",
            "",
            "[[display]]",
            f"width = {DESK[1][0]}",
            f"height = {DESK[1][1]}",
            f"spaces = {SPACES}",
        ]
        for key, value in self.steps:
            lines += ["", "[[step]]", f"{key} = {value}"]
        return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seed", type=int, required=True)
    size = parser.add_mutually_exclusive_group(required=True)
    size.add_argument("--actions", type=int, help="how many random actions")
    size.add_argument("--seconds", type=float, help="random actions for about this long")
    parser.add_argument("--rate", type=float, default=4.0, help="actions a second (default 4)")
    parser.add_argument("--check-every", type=int, default=25,
                        help="a check after this many actions (default 25)")
    parser.add_argument("--round", type=int, default=ROUND_ACTIONS,
                        help=f"actions a round (default {ROUND_ACTIONS})")
    parser.add_argument("--without", action="append", default=[], choices=sorted(WEIGHTS),
                        help="leave this action out (repeatable)")
    parser.add_argument("-o", "--output", help="the file to write (default: standard output)")
    args = parser.parse_args()
    if args.rate <= 0 or args.check_every < 1 or args.round < 1:
        parser.error("--rate must be positive, --check-every and --round at least 1")
    if (args.actions is not None and args.actions < 0) or (args.seconds is not None
                                                           and args.seconds < 0):
        parser.error("--actions and --seconds must not be negative")

    user = User(args.seed, args.rate, args.check_every, args.without)
    user.start()
    # Whole rounds until the time asked for is played, or the actions (the last round ends where
    # they run out).
    actions = 0
    while True:
        for _ in range(args.round if args.actions is None else
                       min(args.round, args.actions - actions)):
            user.random_action()
            actions += 1
        user.end_round()
        if (actions >= args.actions) if args.actions is not None else (
                user.seconds >= args.seconds):
            break
    user.finish()

    text = user.text(args.seed)
    if args.output:
        with open(args.output, "w", encoding="utf-8", newline="\n") as out:
            out.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
