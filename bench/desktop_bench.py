#!/usr/bin/env python3
"""Desktop benchmarks of the Linux back-end, side by side in one run with the same local page:

  start   process start to the page's load event, for Palomire (the palomire-e2e build, which
          loads the page from the local test origin), the engine's floor (palomire-webkit-floor,
          a minimal WebKitGTK program) with the engine's default compositing, with hardware
          acceleration off, and with the policy Palomire picks on a machine without a GPU
          (acceleration off and no DMA-BUF renderer), and Chromium in app mode;
  memory  once loaded and settled: PSS, and anonymous + shared-memory pages, each summed over
          the program's whole process tree;
  bridge  20,000 sequential and 20,000 concurrent invokes of a command that does nothing,
          against the engine's raw script-message-with-reply round trip in the floor program
          (three measurements per program start; "best" compares the fastest of each, which
          the load of a shared machine disturbs least);
  idle    over a window after a static page has settled (--idle-seconds, default 60): CPU time
          and wake-ups of the whole process tree, Palomire shown, minimised and hidden in the
          tray, beside the floor (as Palomire's policy) shown and minimised (bench/idle_session.cpp
          in a private session with a window manager and a tray host);
  soak    a long session of the real program (bench/soak_session.cpp, Soak.LongSession): bridge
          calls, badge changes, notifications, downloads and reloads in rounds after a warm-up,
          and how much memory, how many open files and threads its process tree gained.

At the end a summary gives every figure beside its target, from this one run.

A reference program that gets no load event on this machine is reported as such and left out of
the ratios; the run goes on.

Figures are min / median / max over the runs, and ratios of medians from this one run (the
machine is shared and noisy: only ratios of side-by-side runs mean something).

With --before DIR (another build folder, e.g. of the commit before a change), start is measured
for Palomire of both builds only, side by side, and their ratio printed.

With --features, start and memory are measured for Palomire beside the floor (as Palomire's
policy) with each engine feature that Palomire turns on added alone (spell checking, media
streams and WebRTC, the network monitor, Palomire's page scripts) and with all of them: the
differences to the floor are each feature's cost, and what Palomire takes beyond the floor with
all of them is the program's own (its libraries, services, tray and windows).

Usage: bench/desktop_bench.py [--build DIR] [--runs N] [--bridge-runs N] [--settle S]
                              [--idle-seconds S] [--only start|bridge|idle|soak] [--before DIR]
                              [--features] [--quick]
--quick is for trying a change: 3 runs, 2 bridge runs, 10 s idle windows and a twentieth of the
soak; the closing figures come from a full run (about 30 minutes).
It runs itself in a private desktop session (tests/e2e/run_session.sh: Xvfb, a private session
bus, its own network namespace for the fixed port of the test origin).
"""

import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PORT = 48443  # the e2e variant's origin (tests/e2e/CMakeLists.txt, PALOMIRE_E2E_PORT)
SAME_POLICY = "floor (as Palomire: off, shm)"


def in_session(args):
    if os.environ.get("PALOMIRE_BENCH_SESSION"):
        return
    env = dict(os.environ, PALOMIRE_BENCH_SESSION="1")
    runner = os.path.join(ROOT, "tests", "e2e", "run_session.sh")
    os.execvpe(runner, [runner, "--", sys.executable, os.path.abspath(__file__)] + args, env)


class Server:
    def __init__(self, build, folder):
        self.log = os.path.join(folder, "requests.jsonl")
        self.routes = os.path.join(folder, "routes.json")
        self.set_routes({})
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "tests", "support", "https_server.py"),
             "--pki", os.path.join(build, "e2e", "pki"), "--port", str(PORT),
             "--root", os.path.join(HERE, "web"), "--routes", self.routes, "--log", self.log,
             "--exit-on-stdin-eof"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("PORT"):
            raise SystemExit("the benchmark's HTTPS server did not start")
        self.offset = 0
        self.seen = []

    def set_routes(self, routes):
        with open(self.routes + ".next", "w") as f:
            json.dump(routes, f)
        os.replace(self.routes + ".next", self.routes)

    def reports(self, what):
        if os.path.exists(self.log):
            with open(self.log, "rb") as f:
                f.seek(self.offset)
                data = f.read()
            end = data.rfind(b"\n")
            if end >= 0:
                self.offset += end + 1
                for line in data[:end + 1].splitlines():
                    entry = json.loads(line)
                    if entry["path"] == "/bench/report":
                        self.seen.append(dict(urllib.parse.parse_qsl(entry["query"])))
        return [r for r in self.seen if r.get("what") == what]

    def wait_report(self, what, count, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = self.reports(what)
            if len(found) >= count:
                return found[count - 1]
            time.sleep(0.002)
        return None

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


def descendants(root):
    children = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    stat = f.read()
                ppid = int(stat[stat.rfind(")") + 2:].split()[1])
                children.setdefault(ppid, []).append(int(name))
            except (OSError, ValueError, IndexError):
                pass
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def tree_memory(root):
    """(PSS, anonymous + shared-memory pages) in KiB, summed over the process tree."""
    pss = private = 0
    for pid in descendants(root):
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    key, value = line.split(":", 1)
                    if key == "Pss":
                        pss += int(value.split()[0])
                    elif key == "Anonymous":
                        private += int(value.split()[0])
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("RssShmem:"):
                        private += int(line.split()[1])
        except OSError:
            pass
    return pss, private


class Program:
    def __init__(self, name, argv, home, env=None):
        self.name, self.argv, self.home, self.env = name, argv, home, env or {}
        for sub in ("config", "data", "cache", "state", "run"):
            os.makedirs(os.path.join(home, sub), mode=0o700, exist_ok=True)

    def start(self):
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=self.home + "/config",
                   XDG_DATA_HOME=self.home + "/data", XDG_CACHE_HOME=self.home + "/cache",
                   XDG_STATE_HOME=self.home + "/state", XDG_RUNTIME_DIR=self.home + "/run")
        env.update(self.env)
        started = time.time() * 1000.0
        proc = subprocess.Popen(self.argv, env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        return proc, started

    @staticmethod
    def stop(proc):
        try:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(timeout=5)
        except (subprocess.TimeoutExpired, ProcessLookupError):
            pass
        try:
            os.killpg(proc.pid, signal.SIGKILL)  # helpers of the same group
        except ProcessLookupError:
            pass
        proc.wait()


def stats(values, unit="", scale=1.0):
    if not values:
        return "n/a"
    v = [x * scale for x in values]
    return "%8.1f %8.1f %8.1f %s" % (min(v), statistics.median(v), max(v), unit)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--bridge-runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=5.0)
    parser.add_argument("--idle-seconds", type=int, default=60)
    parser.add_argument("--only", choices=["start", "bridge", "idle", "soak"],
                        help="run one part only")
    parser.add_argument("--before", help="another build folder: compare the start of both builds")
    parser.add_argument("--features", action="store_true",
                        help="the cost of each engine feature Palomire turns on, on the floor")
    parser.add_argument("--quick", action="store_true",
                        help="fewer and shorter runs of every part, for trying a change")
    args = parser.parse_args()
    in_session(sys.argv[1:])
    if args.quick:
        for name, value in (("runs", 3), ("bridge_runs", 2), ("idle_seconds", 10)):
            if getattr(args, name) == parser.get_default(name):
                setattr(args, name, value)

    build = os.path.abspath(args.build)
    palomire = os.path.join(build, "tests", "e2e", "palomire-e2e")
    floor = os.path.join(build, "tools", "webkit_floor", "palomire-webkit-floor")
    chromium = shutil.which("chromium")
    idle = os.path.join(build, "bench", "palomire_idle")
    soak = os.path.join(build, "bench", "palomire_soak")
    needed = [palomire, floor] + ([idle] if args.only in (None, "idle") else []) + (
        [soak] if args.only in (None, "soak") and not (args.before or args.features) else [])
    for path in needed:
        if not os.path.exists(path):
            raise SystemExit("%s is missing: build the targets palomire-e2e, "
                             "palomire-webkit-floor, palomire_idle and palomire_soak" % path)
    if not chromium:
        print("chromium is not installed (apt-get install chromium): it is left out")

    work = tempfile.mkdtemp(prefix="palomire-bench-")
    server = Server(build, work)
    url = "https://127.0.0.1:%d/palomire/web/" % PORT
    cert = os.path.join(build, "e2e", "pki", "server.pem")
    programs = [
        Program("palomire", [palomire], os.path.join(work, "palomire")),
        Program("floor (default compositing)", [floor, url, "--accel=default", "--trust=" + cert],
                os.path.join(work, "floor-default")),
        Program("floor (acceleration off)", [floor, url, "--accel=never", "--trust=" + cert],
                os.path.join(work, "floor-never")),
        # What Palomire runs with on a machine without a GPU render node: no GL compositing and
        # no DMA-BUF renderer (see prepare_engine_environment in src/shell/gtk/web_engine.cpp).
        Program(SAME_POLICY, [floor, url, "--accel=never", "--trust=" + cert],
                os.path.join(work, "floor-same"), {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"}),
    ]
    if args.before:
        before = os.path.join(os.path.abspath(args.before), "tests", "e2e", "palomire-e2e")
        if not os.path.exists(before):
            raise SystemExit("%s is missing" % before)
        programs = [programs[0], Program("palomire (build before)", [before],
                                         os.path.join(work, "palomire-before"))]
        args.only = "start"
    elif args.features:
        scripts = os.path.join(work, "page-scripts")
        dump = os.path.join(build, "tests", "page_scripts", "palomire_page_scripts_dump")
        out = subprocess.run([dump], stdout=subprocess.PIPE, check=True).stdout
        with open(scripts, "wb") as f:
            f.write(b"\0".join(s.encode() for s in json.loads(out)["scripts"]))
        floor_same = programs[3]
        programs = [programs[0], floor_same]
        for name, extra in (("spell", ["--with=spell"]), ("media", ["--with=media"]),
                            ("netmon", ["--with=netmon"]), ("scripts", ["--scripts=" + scripts]),
                            ("all", ["--with=spell,media,netmon", "--scripts=" + scripts])):
            programs.append(Program("floor + " + name, floor_same.argv + extra,
                                    os.path.join(work, "floor-" + name), floor_same.env))
        args.only = "start"
    elif chromium:
        programs.append(Program("chromium --app", [
            chromium, "--app=" + url, "--no-sandbox", "--no-first-run", "--no-default-browser-check",
            "--ignore-certificate-errors", "--window-size=1088,700",
            "--user-data-dir=" + os.path.join(work, "chromium", "profile")],
            os.path.join(work, "chromium")))

    failed = {}  # program name -> why it is left out
    loads = {p.name: [] for p in programs}
    pss = {p.name: [] for p in programs}
    private = {p.name: [] for p in programs}
    count = 0
    try:
        if args.only in (None, "start"):
            print("start to load and memory: %d runs each, interleaved, after one warm-up run"
                  % args.runs)
        for run in range(args.runs + 1 if args.only in (None, "start") else 0):
            for p in programs:
                if p.name in failed:
                    continue
                # A start without a load event is tried once more: on a machine without a GPU
                # some engine configurations never load, others miss one now and then.
                for attempt in range(2):
                    proc, started = p.start()
                    count += 1
                    report = server.wait_report("load", count, 60)
                    if report is not None:
                        break
                    Program.stop(proc)
                    count -= 1
                    print("%s: no load event within 60 s (attempt %d)" % (p.name, attempt + 1))
                if report is None:
                    if p is programs[0]:
                        raise SystemExit("%s: no load event within 60 s, twice" % p.name)
                    failed[p.name] = "no load event within 60 s, twice, on this machine"
                    print("%s: left out from here on" % p.name)
                    continue
                time.sleep(args.settle)
                memory = tree_memory(proc.pid)
                Program.stop(proc)
                if run == 0:
                    continue  # warm-up: caches filled, profile made
                loads[p.name].append(float(report["t"]) - started)
                pss[p.name].append(memory[0] / 1024.0)
                private[p.name].append(memory[1] / 1024.0)

        # The bridge: Palomire against the raw round trip of the floor (acceleration as Palomire).
        server.set_routes({"/palomire/web/": {
            "body_file": os.path.join(HERE, "web", "palomire", "web", "bridge.html"),
            "headers": {"Content-Type": "text/html", "Cache-Control": "no-store"}}})
        bridge = {"palomire": [], "raw": []}
        bridge_programs = [programs[0]] + [p for p in programs if p.name == SAME_POLICY]
        done = 0
        if args.only in (None, "bridge"):
            print("bridge: %d runs each of 20,000 sequential and 20,000 concurrent calls"
                  % args.bridge_runs)
        for run in range(args.bridge_runs if args.only in (None, "bridge") else 0):
            for p in bridge_programs:
                proc, _ = p.start()
                done += 1
                report = server.wait_report("bridge", done, 300)
                Program.stop(proc)
                if report is None:
                    raise SystemExit("%s: no bridge result" % p.name)
                values = json.loads(report["v"])
                if "error" in values:
                    raise SystemExit("%s: %s" % (p.name, values["error"]))
                bridge[values["kind"]].extend(values["runs"])
    finally:
        server.stop()
        shutil.rmtree(work, ignore_errors=True)

    summary = {}
    if args.only in (None, "start"):
        summary.update(report_start(programs, loads, pss, private, failed))
    if args.features:
        report_features(programs, loads, pss, private, failed)
        return
    if args.before:
        return
    if args.only in (None, "bridge"):
        summary.update(report_bridge(bridge))
    if args.only in (None, "idle"):
        summary.update(run_idle(idle, args.idle_seconds))
    if args.only in (None, "soak"):
        summary.update(run_soak(soak, args.quick))
    report_summary(summary, args)


def run_idle(idle, seconds):
    """The idle part runs in a session of its own: it needs a window manager (to minimise) and
    the fake desktop's tray host (to hide to the tray), which this session does not have."""
    print()
    print("idle: %d s a state; this takes about %d minutes" % (seconds, (5 * (seconds + 10)) // 60 + 1))
    sys.stdout.flush()
    runner = os.path.join(ROOT, "tests", "e2e", "run_session.sh")
    env = dict(os.environ, PALOMIRE_IDLE_SECONDS=str(seconds))
    result = subprocess.run([runner, "--wm", "--", idle], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    lines = [line for line in result.stdout.splitlines() if line.startswith("idle")]
    print("\n".join(lines))
    if result.returncode != 0:
        print("idle: the session failed (exit %d):" % result.returncode)
        print(result.stdout[-3000:])
    figures = {}
    for line in lines:
        # "idle palomire in tray    CPU   0.0123 s ( 0.021 % of a core)  wake-ups ..."
        match = re.match(r"idle (\S+)\s+(shown|minimised|in tray)\s+CPU\s+([0-9.]+) s \(\s*([0-9.]+) %", line)
        if match:
            who, state = match.group(1), match.group(2)
            figures["idle %s %s" % (who, state)] = (float(match.group(3)), float(match.group(4)))
    return figures


def run_soak(soak, quick):
    """The soak runs in a session of its own, like the idle part (a window manager, the fake
    desktop's tray host and notification server)."""
    print()
    print("soak: the program's long session; this takes about %s" %
          ("2 minutes" if quick else "8 minutes"))
    sys.stdout.flush()
    runner = os.path.join(ROOT, "tests", "e2e", "run_session.sh")
    env = dict(os.environ)
    if quick:
        env["PALOMIRE_SOAK_QUICK"] = "1"
    result = subprocess.run([runner, "--wm", "--", soak, "--gtest_filter=Soak.LongSession"],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = [line for line in result.stdout.splitlines()
             if line.startswith("soak") and (" total " in line or "growth" in line or
                                             line.startswith("soak:"))]
    print("\n".join(lines))
    if result.returncode != 0:
        print("soak: the session failed (exit %d):" % result.returncode)
        print(result.stdout[-3000:])
        return {}
    for line in lines:
        match = re.match(r"soak growth\s+total\s+PSS\s+([-+0-9.]+) MiB\s+anon\s+([-+0-9.]+) MiB"
                         r".*files\s+([-+0-9]+)\s+threads\s+([-+0-9]+)", line)
        if match:
            return {"soak": (float(match.group(1)), float(match.group(2)), int(match.group(3)),
                             int(match.group(4)))}
    return {}


def report_start(programs, loads, pss, private, failed):
    print()
    print("%-30s %-30s %-30s %-30s" % ("program", "start to load (ms) min/med/max",
                                       "PSS (MiB) min/med/max", "anon+shmem (MiB) min/med/max"))
    for p in programs:
        if p.name in failed:
            print("%-30s %s" % (p.name, failed[p.name]))
            continue
        print("%-30s %-30s %-30s %-30s" % (p.name, stats(loads[p.name]), stats(pss[p.name]),
                                           stats(private[p.name])))
    med = lambda xs: statistics.median(xs) if xs else float("nan")
    floor_same = SAME_POLICY
    print()
    print("ratios of medians (Palomire / other):")
    figures = {"left out": dict(failed), "measured": [p.name for p in programs]}
    for other in [p.name for p in programs[1:] if p.name not in failed]:
        ratios = (med(loads["palomire"]) / med(loads[other]), med(pss["palomire"]) / med(pss[other]),
                  med(private["palomire"]) / med(private[other]))
        figures["vs " + other] = ratios
        print("  vs %-28s start %.3f   PSS %.3f   anon+shmem %.3f" % ((other,) + ratios))
    if floor_same in loads:
        print("  (targets: start <= 1.02 x %s and < chromium; memory <= 1.03 x that floor)"
              % floor_same)
    return figures


def report_features(programs, loads, pss, private, failed):
    med = lambda xs: statistics.median(xs) if xs else float("nan")
    base = SAME_POLICY
    print()
    if base in failed or not loads[base]:
        print("cost of each feature: n/a, %s did not load on this machine" % base)
        return
    print("cost of each feature: median of it minus median of %s" % base)
    print("%-30s %12s %12s %16s" % ("", "start (ms)", "PSS (MiB)", "anon+shmem (MiB)"))
    for p in programs:
        if p.name == base:
            continue
        if p.name in failed:
            print("%-30s %s" % (p.name, failed[p.name]))
            continue
        print("%-30s %+12.1f %+12.1f %+16.1f" % (
            p.name, med(loads[p.name]) - med(loads[base]), med(pss[p.name]) - med(pss[base]),
            med(private[p.name]) - med(private[base])))
    if "floor + all" in loads and "floor + all" not in failed:
        print("%-30s %+12.1f %+12.1f %+16.1f" % (
            "palomire - floor + all", med(loads["palomire"]) - med(loads["floor + all"]),
            med(pss["palomire"]) - med(pss["floor + all"]),
            med(private["palomire"]) - med(private["floor + all"])))


def report_bridge(bridge):
    med = lambda xs: statistics.median(xs) if xs else float("nan")
    print()
    for kind in ("palomire", "raw"):
        runs = bridge[kind]
        print("bridge %-9s sequential (us/call) %s   concurrent (us/call) %s   of which issuing %s" % (
            kind, stats([r["sequential_us"] for r in runs]), stats([r["concurrent_us"] for r in runs]),
            stats([r["issue_us"] for r in runs])))
    if not bridge["raw"]:
        return {}
    figures = {}
    for phase, target in (("sequential", 1.05), ("concurrent", 1.15)):
        ours = [r[phase + "_us"] for r in bridge["palomire"]]
        raw = [r[phase + "_us"] for r in bridge["raw"]]
        figures["bridge " + phase] = (med(ours) / med(raw), min(ours) / min(raw))
        print("bridge ratio palomire/raw, %-10s median %.3f, best %.3f (target <= %.2f)" % (
            phase, med(ours) / med(raw), min(ours) / min(raw), target))
    return figures


def report_summary(figures, args):
    """Every figure of this run beside its target, in one place."""
    rows = []

    def row(what, value, target, met):
        rows.append((what, value, target, "n/a" if met is None else ("met" if met else "NOT met")))

    same = "vs " + SAME_POLICY
    if args.only in (None, "start"):
        if same in figures:
            start, pss, private = figures[same]
            row("start, x floor as Palomire", "%.3f" % start, "<= 1.02", start <= 1.02)
            row("PSS, x floor as Palomire", "%.3f" % pss, "<= 1.03", pss <= 1.03)
            row("anon+shmem, x floor as Palomire", "%.3f" % private, "<= 1.03", private <= 1.03)
        else:
            row("start and memory vs floor as Palomire", "the floor did not load", "", None)
        chromium = "vs chromium --app"
        if chromium in figures:
            row("start, x chromium --app", "%.3f" % figures[chromium][0], "< 1", figures[chromium][0] < 1)
        elif "chromium --app" in figures.get("left out", {}):
            row("start, x chromium --app", "left out: " + figures["left out"]["chromium --app"], "",
                None)
        else:
            row("start, x chromium --app", "left out: chromium is not installed", "", None)
    for phase, target in (("sequential", 1.05), ("concurrent", 1.15)):
        if "bridge " + phase in figures:
            median, best = figures["bridge " + phase]
            row("bridge %s, x raw (best %.3f)" % (phase, best), "%.3f" % median,
                "<= %.2f" % target, median <= target)
    idle = {k[5:]: v for k, v in figures.items() if k.startswith("idle ")}
    if idle:
        def ratio(a, b):
            if a not in idle or b not in idle or idle[b][0] <= 0:
                return None
            return idle[a][0] / idle[b][0]
        for ours, theirs, name in (("palomire shown", "floor shown", "idle shown, CPU x floor shown"),
                                   ("palomire in tray", "floor minimised",
                                    "idle in tray, CPU x floor minimised")):
            r = ratio(ours, theirs)
            row(name, "n/a" if r is None else "%.2f" % r, "<= 1", None if r is None else r <= 1)
        if "palomire in tray" in idle:
            share = idle["palomire in tray"][1]
            row("idle in tray, share of a core", "%.3f %%" % share, "< 0.1 %", share < 0.1)
    if "soak" in figures:
        pss, anon, files, threads = figures["soak"]
        # Anonymous memory is the steady figure: PSS also moves with what other programs of the
        # machine map of the same libraries (bench/soak_session.cpp).
        row("soak growth, anon (PSS %+.1f) MiB" % pss, "%+.1f" % anon, "< 5", anon < 5)
        row("soak open files / threads back", "%+d / %+d" % (files, threads), "+0 / +0",
            files <= 0 and threads <= 0)
    elif args.only in (None, "soak"):
        row("soak", "no figures (see above)", "", None)
    print()
    print("summary of this run%s (medians; ratios Palomire / reference):" %
          (" (--quick: for trying, not for the record)" if args.quick else ""))
    for what, value, target, verdict in rows:
        print("  %-42s %-28s %-10s %s" % (what, value, target, verdict))


if __name__ == "__main__":
    main()
