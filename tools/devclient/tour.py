#!/usr/bin/env python3
"""The demo's scripted tour, for machines without a display (scripts/run starts it).

Runs inside a private desktop session (tests/e2e/run_session.sh: Xvfb, a window manager, a private
session bus): starts the tour's desktop (palomire_tour_desktop: tray host, notification server,
dock), the demo web client's server (tests/support/https_server.py) and palomire-demo, then acts as
the user through the page: unread count 5 and 123, a deep link through a second launch, a
notification, an update check, signed download and install (the demo runs from a user-space install
of 2.13.1 and updates itself to 2.14.0), a file download, and finally Quit from the tray menu. Saves window screenshots and the tray picture as the host reads it into --out, writes
summary.json there, and ends everything it started.

  tour.py --build BUILD_DIR --out FOLDER [--port N] [--check]
"""

import argparse
import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import pictures  # noqa: E402

DEEP_LINK = "palomire://open/chat?id=42"
MENU_TRANSLATIONS = {"open": "Duderaze öffnen", "quit": "Duderaze beenden"}


class TourFailed(Exception):
    pass


def wait_for(what, check, timeout=20.0, interval=0.1):
    """Polls check() until it returns something truthy; bounded."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TourFailed("timed out waiting for " + what)
        time.sleep(interval)


class Processes:
    """Everything the tour starts, ended by pid in reverse order."""

    def __init__(self):
        self.started = []

    def start(self, name, args, **kwargs):
        process = subprocess.Popen(args, **kwargs)
        self.started.append((name, process))
        return process

    def end_all(self, successor=None):
        # The updated program was started by the one the tour started, once that had ended.
        if successor:
            try:
                os.kill(successor, signal.SIGTERM)
            except OSError:
                pass
        for name, process in reversed(self.started):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


class Desktop:
    """palomire_tour_desktop over its line protocol."""

    def __init__(self, processes, binary, log):
        self.process = processes.start("desktop", [binary], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=log, text=True, bufsize=1)
        if json.loads(self.process.stdout.readline() or "{}").get("ready") is not True:
            raise TourFailed("the tour's desktop did not start")

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        reply = self.process.stdout.readline()
        if not reply:
            raise TourFailed("the tour's desktop ended")
        return json.loads(reply)


class Server:
    """The demo server's request log and the tour's step file."""

    def __init__(self, out):
        self.log_path = os.path.join(out, "server", "requests.jsonl")
        self.step_path = os.path.join(out, "server", "tour-step.json")
        self.step_id = 0

    def requests(self, path):
        if not os.path.exists(self.log_path):
            return []
        found = []
        with open(self.log_path, encoding="utf-8") as f:
            for line in f:
                try:
                    entry = json.loads(line)
                except ValueError:
                    continue  # a line being written
                if entry["path"] == path:
                    found.append(dict(urllib.parse.parse_qsl(entry["query"])))
        return found

    def send(self, **step):
        """Hands one step to the page; returns its id."""
        self.step_id += 1
        step["id"] = self.step_id
        with open(self.step_path + ".next", "w", encoding="utf-8") as f:
            json.dump(step, f)
        os.replace(self.step_path + ".next", self.step_path)
        return self.step_id

    def outcome(self, step_id, timeout=20.0):
        """Waits for the page's outcome of a step: {"id", "ok": "1" or "0", "result"}."""
        wanted = str(step_id)
        return wait_for("the page to run step %d" % step_id, lambda: next(
            (r for r in self.requests("/tour/done") if r.get("id") == wanted), None), timeout)

    def step(self, timeout=20.0, **step):
        return self.outcome(self.send(**step), timeout)

    def event(self, name, timeout=20.0, after=0):
        def seen():
            events = [e for e in self.requests("/tour/event") if e.get("name") == name]
            return events[after] if len(events) > after else None
        return wait_for("the page to receive %s" % name, seen, timeout)

    def event_count(self, name):
        return len([e for e in self.requests("/tour/event") if e.get("name") == name])


class Tour:
    def __init__(self, args):
        self.build = os.path.abspath(args.build)
        self.out = os.path.abspath(args.out)
        self.port = args.port
        self.program = os.path.join(self.build, "tools", "devclient", "palomire-demo")
        self.desktop_binary = os.path.join(self.build, "tools", "devclient", "palomire_tour_desktop")
        self.demo = os.path.join(self.build, "demo")
        self.archives = os.path.join(self.demo, "user-install")
        self.current_pid = None  # the program as it runs now; after the update not our child
        self.processes = Processes()
        self.summary = {"steps": [], "pictures": []}
        self.server = Server(self.out)
        self.window_id = None

    # -- set-up --------------------------------------------------------------------------------
    def environment(self):
        # A home of its own: the tour leaves nothing in the user's folders and finds no state of
        # an earlier run (window geometry, web storage).
        home = os.path.join(self.out, "home")
        env = dict(os.environ)
        env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                    "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                    "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                    "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
                    "NO_AT_BRIDGE": "1", "GTK_A11Y": "none"})
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            os.makedirs(env[key], mode=0o700, exist_ok=True)
        os.makedirs(os.path.join(home, "Downloads"), exist_ok=True)
        return env

    def start_server(self):
        folder = os.path.join(self.out, "server")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(self.demo, "routes.json"), encoding="utf-8") as f:
            routes = json.load(f)
        no_content = {"status": 204}
        routes.update({"/tour/command": {"headers": {"Content-Type": "application/json"},
                                         "body_file": "tour-step.json"},
                       "/tour/done": no_content, "/tour/event": no_content,
                       "/tour/hello": no_content})
        routes.update(self.update_routes())
        with open(os.path.join(folder, "tour-step.json"), "w", encoding="utf-8") as f:
            json.dump({"id": 0}, f)
        with open(os.path.join(folder, "routes.json"), "w", encoding="utf-8") as f:
            json.dump(routes, f, indent=2)
        server = self.processes.start(
            "server",
            [sys.executable, os.path.join(SOURCE, "tests", "support", "https_server.py"),
             "--pki", os.path.join(self.demo, "pki"),
             "--root", os.path.join(HERE, "site"),
             "--routes", os.path.join(folder, "routes.json"),
             "--log", self.server.log_path, "--host", "127.0.0.1", "--port", str(self.port)],
            stdout=subprocess.PIPE, stderr=open(os.path.join(folder, "server.log"), "w"),
            text=True)
        line = server.stdout.readline()
        if not line.startswith("PORT "):
            raise TourFailed("the demo server did not start on port %d (is the port taken?)"
                             % self.port)

    def update_routes(self):
        """The demo's manifests, now offering the user-space archive of 2.14.0."""
        name = "palomire-2.14.0-linux-x86_64.tar.zst"
        archive = os.path.join(self.archives, name)
        with open(archive + ".minisig", encoding="utf-8") as f:
            signature = base64.b64encode(f.read().encode()).decode()
        origin = "https://127.0.0.1:%d" % self.port
        entry = {"url": "%s/updates/%s" % (origin, name), "signature": signature}
        manifest = {"version": "2.14.0", "notes": "Demo release: the user-space install's next "
                    "version, signed at build time with the demo's key.",
                    "pub_date": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())}
        arch = os.uname().machine
        json_headers = {"Content-Type": "application/json"}
        return {
            "/updates/linux/%s/2.13.1" % arch: {"headers": json_headers,
                                                "body": json.dumps({**manifest, **entry})},
            "/updates/latest.json": {"headers": json_headers, "body": json.dumps(
                {**manifest, "platforms": {"linux-%s-tar" % arch: entry}})},
            # Slow enough that the progress bar visibly moves.
            "/updates/" + name: {"headers": {"Content-Type": "application/octet-stream"},
                                 "body_file": archive, "chunk_size": 16 * 1024,
                                 "chunk_delay_ms": 40},
        }

    def install_user_space(self, env):
        """Unpacks the demo's 2.13.1 archive and runs its install script, as a user would."""
        unpacked = os.path.join(self.out, "unpacked")
        shutil.rmtree(unpacked, ignore_errors=True)
        os.makedirs(unpacked)
        archive = os.path.join(self.archives, "palomire-2.13.1-linux-x86_64.tar.zst")
        subprocess.run(["tar", "--zstd", "-xf", archive, "-C", unpacked], check=True)
        result = subprocess.run([os.path.join(unpacked, "palomire-2.13.1", "install")], env=env,
                                capture_output=True, text=True, check=True)
        shutil.rmtree(unpacked)
        launcher = os.path.join(env["HOME"], ".local", "bin", "palomire")
        self.record("user-space install of 2.13.1", output=result.stdout.strip(),
                    launcher=os.readlink(launcher))
        return launcher

    def versions(self, env):
        return sorted(os.listdir(os.path.join(env["XDG_DATA_HOME"], "io.lumrok.palomire",
                                              "versions")))

    def program_running(self, path):
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.readlink("/proc/%s/exe" % pid) == path:
                    return int(pid)
            except OSError:
                continue
        return None

    # -- pictures ------------------------------------------------------------------------------
    def find_window(self):
        def search():
            result = subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--class", "io.lumrok.palomire"],
                capture_output=True, text=True)
            ids = result.stdout.split()
            return ids[0] if ids else None
        self.window_id = wait_for("the program's window", search, timeout=30)

    def frame_geometry(self):
        """The window with its window-manager frame: x, y, width, height on the screen, and the
        frame's left, right, top and bottom widths."""
        info = subprocess.run(["xwininfo", "-id", self.window_id], capture_output=True,
                              text=True, check=True).stdout
        fields = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            fields[key] = value.strip()
        x, y = int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"])
        width, height = int(fields["Width"]), int(fields["Height"])
        extents = subprocess.run(["xprop", "-id", self.window_id, "_NET_FRAME_EXTENTS"],
                                 capture_output=True, text=True).stdout
        left = right = top = bottom = 0
        if "=" in extents:
            left, right, top, bottom = (int(v) for v in extents.split("=")[1].split(","))
        return (x - left, y - top, width + left + right, height + top + bottom,
                (left, right, top, bottom))

    def capture(self):
        """The window with its frame as (width, height, RGBA), and the RGBA of its own area."""
        raw = subprocess.run(["xwd", "-silent", "-root"], capture_output=True, check=True).stdout
        screen_width, screen_height, rgba = pictures.xwd_to_rgba(raw)

        def crop(x, y, width, height):
            x, y = max(0, x), max(0, y)
            width, height = min(width, screen_width - x), min(height, screen_height - y)
            return width, height, b"".join(
                rgba[((y + row) * screen_width + x) * 4:((y + row) * screen_width + x + width) * 4]
                for row in range(max(0, height)))

        x, y, width, height, (left, right, top, bottom) = self.frame_geometry()
        frame = crop(x, y, width, height)
        own = crop(x + left, y + top, width - left - right, height - top - bottom)
        return frame, own

    def screenshot(self, name, caption):
        time.sleep(0.6)  # the page paints the last change
        # The window's own area as painted: the demo page's text, buttons and log give far more
        # than a few colours, an unpainted view one. A busy machine may paint late: the picture
        # is taken again until it shows the page, for a bounded time.
        shots = []

        def painted():
            frame, own = self.capture()
            shots[:] = [frame, own]
            try:
                pictures.check_picture(name, *own, min_size=200, min_colours=32)
            except ValueError:
                return False
            return True
        try:
            wait_for("the window to show the page in " + name, painted, timeout=30, interval=0.5)
        except TourFailed:
            self.check(name, *shots[1], min_size=200, min_colours=32)  # says what it saw
            raise
        width, height, rows = shots[0]
        pictures.write_png(os.path.join(self.out, name), width, height, rows)
        self.summary["pictures"].append({"file": name, "caption": caption})
        print("  saved %s (%d x %d)" % (name, width, height), flush=True)

    def tray_picture(self, name, caption):
        reply = self.desktop.ask("pixmap 1 " + os.path.join(self.out, name + ".png"))
        if "error" in reply:
            raise TourFailed("tray picture: " + reply["error"])
        if reply["width"] < 16 or reply["height"] < 16:
            raise TourFailed("the tray picture %s is %d x %d" % (name, reply["width"],
                                                                  reply["height"]))
        self.desktop.ask("pixmap 8 " + os.path.join(self.out, name + "-x8.png"))
        self.summary["pictures"].append({"file": name + ".png", "caption": caption,
                                         "enlarged": name + "-x8.png"})
        print("  saved %s.png (%d x %d, read from the tray item's IconPixmap) and %s-x8.png"
              % (name, reply["width"], reply["height"], name), flush=True)

    def window_icon(self, name, caption):
        """The window's icon as task lists read it (_NET_WM_ICON), the badge drawn in."""
        text = subprocess.run(["xprop", "-id", self.window_id, "32c", "_NET_WM_ICON"],
                              capture_output=True, text=True).stdout
        if "=" not in text:
            raise TourFailed("the window has no _NET_WM_ICON")
        values = [int(v) for v in text.split("=", 1)[1].split(",")]
        width, height, rgba = pictures.cardinals_to_rgba(values)
        self.check(name, width, height, rgba, min_size=16, min_colours=3)
        pictures.write_png(os.path.join(self.out, name + ".png"), width, height, rgba)
        pictures.write_png(os.path.join(self.out, name + "-x8.png"),
                           *pictures.enlarge(width, height, rgba, 8))
        self.summary["pictures"].append({"file": name + ".png", "caption": caption,
                                         "enlarged": name + "-x8.png"})
        print("  saved %s.png (%d x %d, the window's _NET_WM_ICON) and %s-x8.png"
              % (name, width, height, name), flush=True)

    def check(self, name, width, height, rgba, min_size, min_colours):
        try:
            pictures.check_picture(name, width, height, rgba, min_size, min_colours)
        except ValueError as error:
            raise TourFailed("picture " + str(error)) from error

    def record(self, title, **facts):
        self.summary["steps"].append({"step": title, **facts})
        print("• " + title + "".join("\n    %s: %s" % (k, v) for k, v in facts.items()),
              flush=True)

    # -- the tour ------------------------------------------------------------------------------
    def set_unread(self, amount):
        before = self.desktop.ask("item")["newIcon"]
        done = self.server.step(fill={"unread-amount": str(amount), "unread-muted": False},
                                click="unread-set")
        if done["ok"] != "1":
            raise TourFailed("set_notifications_count %d: %s" % (amount, done["result"]))
        wait_for("a new tray picture", lambda: self.desktop.ask("item")["newIcon"] > before)

        def launcher_count():
            updates = self.desktop.ask("launcher")["launcher"]
            return updates[-1] if updates and updates[-1]["count"] == amount else None
        try:
            launcher = wait_for("the launcher entry to show %d" % amount, launcher_count, 5)
        except TourFailed:
            updates = self.desktop.ask("launcher")["launcher"]
            launcher = {"missing": True, "last": updates[-1] if updates else None}
        self.record("set_notifications_count %d from the page" % amount,
                    tray_new_icon_signals=self.desktop.ask("item")["newIcon"],
                    launcher_entry=launcher)
        self.tray_picture("tray-%d" % amount,
                          "The tray picture with unread count %d, as the tray host reads it" % amount)
        self.window_icon("window-icon-%d" % amount,
                         "The window's icon with unread count %d, as task lists read it" % amount)
        self.screenshot("window-unread-%d.png" % amount,
                        "The window after the page set the unread count to %d" % amount)

    def run(self):
        os.makedirs(self.out, exist_ok=True)
        # A fresh home: the install below starts from nothing, as on a new machine.
        shutil.rmtree(os.path.join(self.out, "home"), ignore_errors=True)
        env = self.environment()
        desktop_log = open(os.path.join(self.out, "desktop.log"), "w")
        print("tour: starting the desktop, the demo server and palomire-demo", flush=True)
        self.desktop = Desktop(self.processes, self.desktop_binary, desktop_log)
        self.start_server()
        self.program = self.install_user_space(env)
        program_log = open(os.path.join(self.out, "palomire-demo.log"), "w")
        program = self.processes.start("palomire-demo", [self.program], env=env,
                                       stdout=program_log, stderr=subprocess.STDOUT)
        self.current_pid = program.pid

        hello = wait_for("the demo page to load and greet the tour",
                         lambda: next(iter(self.server.requests("/tour/hello")), None), 60)
        self.find_window()
        self.record("the page loaded in the program's window", shell_version=hello.get("shell"),
                    bridge=hello.get("bridge") == "1",
                    tray_item=self.desktop.ask("item")["item"],
                    tray_tooltip=self.desktop.ask("tooltip")["title"])
        self.tray_picture("tray-0", "The plain tray picture, before any unread count")
        self.window_icon("window-icon-0", "The window's icon before any unread count")
        self.screenshot("window-start.png", "The demo web client, just loaded")

        self.set_unread(5)
        self.set_unread(123)

        self.server.step(fill={"window-title": "Palomire · 123 unread"}, click="window-title-set")
        menu_before = [m["label"] for m in self.desktop.ask("menu")["menu"]]
        self.server.step(fill={"menu-json": json.dumps(MENU_TRANSLATIONS, ensure_ascii=False)},
                         click="menu-set")
        menu_after = wait_for("the tray menu to be relabelled", lambda: (
            lambda labels: labels if labels != menu_before else None)(
                [m["label"] for m in self.desktop.ask("menu")["menu"]]), 5)
        self.record("window title and tray menu translations from the page",
                    tray_menu_before=menu_before, tray_menu_after=menu_after)

        print("tour: second launch with %s" % DEEP_LINK, flush=True)
        second = subprocess.run([self.program, DEEP_LINK], env=env, capture_output=True,
                                text=True, timeout=30)
        deeplink = self.server.event("deeplink")
        self.record("second launch `palomire-demo %s`" % DEEP_LINK,
                    second_launch_status=second.returncode, page_received=deeplink.get("payload"))
        if second.returncode != 0:
            raise TourFailed("the second launch ended with %d" % second.returncode)
        self.screenshot("window-deeplink.png",
                        "The deep link of a second launch arrives as a `deeplink` event")

        pings = self.server.event_count("demo-ping")
        self.server.step(fill={"event-name": "demo-ping", "event-payload": '{"from": "the tour"}'},
                         click="event-emit")
        ping = self.server.event("demo-ping", after=pings)
        self.record("plugin:event|emit from the page, heard by its own listener",
                    payload=ping.get("payload"))

        done = self.server.step(fill={"notify-title": "New message",
                                      "notify-body": "Mira: the tray badge says 123!"},
                                click="notify-send")
        seen = wait_for("the notification server to receive it",
                        lambda: self.desktop.ask("notifications")["notifications"])
        self.record("notification from the page", result=done["result"], server_saw=seen[-1])
        self.screenshot("window-notification.png", "The page asked for a desktop notification")

        done = self.server.step(click="update-check")
        if done["ok"] != "1":
            raise TourFailed("update check: " + done["result"])
        check = json.loads(done["result"])
        self.record("update check", offered=check.get("version"), current=check.get("currentVersion"))
        download = self.server.send(click="update-download")
        time.sleep(0.8)
        self.screenshot("window-update-progress.png",
                        "The signed package downloading, the bar fed by the download channel")
        done = self.server.outcome(download, timeout=60)
        if done["ok"] != "1":
            raise TourFailed("update download: " + done["result"])
        self.record("update download", package_resource=done["result"], verified=True)
        hellos = len(self.server.requests("/tour/hello"))
        self.server.send(click="update-install")
        status = program.wait(60)
        if status != 0:
            raise TourFailed("the install ended 2.13.1 with status %d" % status)
        hello = wait_for("2.14.0 to start and load the page", lambda: (
            lambda seen: seen[hellos] if len(seen) > hellos else None)(
                self.server.requests("/tour/hello")), 60)
        data = env["XDG_DATA_HOME"]
        new_program = os.path.join(data, "io.lumrok.palomire", "versions", "2.14.0", "bin",
                                   "palomire")
        self.current_pid = wait_for("the process of 2.14.0",
                                    lambda: self.program_running(new_program), 10)
        self.find_window()
        # The new program asks the update endpoint with its own version in the path.
        arch = os.uname().machine
        done = self.server.step(click="update-check")
        asked = self.server.requests("/updates/linux/%s/2.14.0" % arch)
        self.record("update install: 2.13.1 ended with 0 and 2.14.0 started", exit_status=status,
                    page_loaded=hello.get("bridge") == "1", launcher=os.readlink(self.program),
                    versions=self.versions(env), check_after=done["result"],
                    endpoint_asked_as_2_14_0=bool(asked))
        if not asked or done["result"] != "null":
            raise TourFailed("2.14.0 did not check as 2.14.0: %s" % done["result"])
        self.screenshot("window-update.png",
                        "Installed: the demo's user-space install now runs 2.14.0 (see the status "
                        "line), 2.13.1 is kept for a rollback")

        finished_before = self.server.event_count("download-finished")
        self.server.step(click="download-link")
        finished = self.server.event("download-finished", after=finished_before, timeout=30)
        self.record("file download from the page", download_finished=finished.get("payload"))
        self.screenshot("window-download.png", "A file download ends with `download-finished`")

        menu = self.desktop.ask("menu")["menu"]
        # 2.14.0 started with the menu's own labels: the page's translations went with 2.13.1.
        quit_item = next((m for m in menu if m["label"] in (MENU_TRANSLATIONS["quit"],
                                                             "Quit Duderaze")), None)
        if not quit_item:
            raise TourFailed("no Quit item in the tray menu %s" % menu)
        self.desktop.ask("click %d" % quit_item["id"])
        # 2.14.0 is not the tour's child, so its status is not the tour's to read: it has to end.
        wait_for("2.14.0 to end", lambda: not os.path.exists("/proc/%d" % self.current_pid), 20)
        # The web engine's helper processes end when they notice the program has gone; they
        # carry the tour's home in their environment.
        try:
            wait_for("the web engine's processes to end", lambda: not self.helpers_left(), 10)
        except TourFailed:
            pass
        self.record("Quit from the tray menu", menu=[m["label"] for m in menu], ended=True,
                    helper_processes_left=self.helpers_left())

    def helpers_left(self):
        marker = ("HOME=" + os.path.join(self.out, "home")).encode()
        left = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if marker in f.read().split(b"\0"):
                        left.append(int(pid))
            except OSError:
                continue
        return left

    def write_summary(self, failure):
        self.summary["result"] = "failed: " + failure if failure else "passed"
        with open(os.path.join(self.out, "summary.json"), "w", encoding="utf-8") as f:
            json.dump(self.summary, f, indent=2, ensure_ascii=False)
            f.write("\n")


def main():
    parser = argparse.ArgumentParser(description="The demo's scripted tour.")
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--port", type=int, default=47443)
    parser.add_argument("--check", action="store_true",
                        help="a test run: the pictures are checked as always, and --out is deleted "
                             "when every step passed (kept for a look when one failed)")
    args = parser.parse_args()
    tour = Tour(args)
    failure = None
    try:
        tour.run()
    except (TourFailed, subprocess.SubprocessError, OSError) as error:
        failure = str(error)
        print("tour: FAILED: " + failure, file=sys.stderr, flush=True)
    finally:
        tour.processes.end_all(tour.current_pid)
        tour.write_summary(failure)
    if args.check and not failure:
        shutil.rmtree(tour.out)
        print("tour: done; %d pictures checked, none kept" % len(tour.summary["pictures"]),
              flush=True)
    else:
        print("tour: %s; pictures and summary.json in %s" % ("failed" if failure else "done",
                                                              tour.out), flush=True)
    return 1 if failure else 0


if __name__ == "__main__":
    sys.exit(main())
