#!/usr/bin/env python3
"""Runs the benchmark of the device lists and of the idle window, and prints
its figures. It judges none of them and fails only when a program it needs
is missing or breaks.

Lists: every size runs in a process of its own (tervalo_bench lists N,
offscreen), so that its memory figures are its own.

Idle: the real program against the stand-in directory service seeded with
N support requests and N pairings, auto refresh on, beside a bare Qt Quick
window of tervalo_bench; both measured the same way, from /proc/<pid>/stat,
on a display of their own (Xvfb, or offscreen). The desk-session polls that
arrive at the stand-in while the program is measured give the poll rhythm.
Then, with 10 + 10 devices, the program idle and once more with one session
running, started through the window as the agent starts one (xdotool: Connect,
a message, Return), which the stand-in leaves pending.

Usage:
  run_bench.py --bench PATH --program PATH [--sizes 10,100,1000,5000]
               [--idle 100,1000] [--idle-seconds 15] [--size-timeout 300]
               [--platform xvfb|offscreen]
"""

import argparse
import json
import os
import shutil
import signal
import ssl
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STAND_IN = os.path.join(SOURCE_DIR, "directory-stand-in")
DEMO_SEED = os.path.join(STAND_IN, "demo-seed.json")
DEMO_CA = os.path.join(SOURCE_DIR, "scripts", "demo-ca.sh")
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
DESK_UUID = "5e7b0c2a-8d0f-4a53-9a57-6f2b1c0d9e11"


def note(text):
    print(text, flush=True)


# --------------------------------------------------------------------------
# Lists


def run_size(bench, size, timeout):
    """The figures of one size; a size that runs out of time keeps what it printed."""
    environment = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    figures = {}
    process = subprocess.Popen([bench, "lists", str(size)], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=environment)
    try:
        out, err = process.communicate(timeout=timeout)
        figures["exit"] = process.returncode
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        figures["timed_out"] = True
    for line in out.splitlines():
        key, _, value = line.partition("=")
        try:
            figures[key] = float(value)
        except ValueError:
            figures[key] = value
    if figures.get("exit", 0) != 0:
        figures["error"] = err.strip().splitlines()[-1] if err.strip() else "exit %d" % figures["exit"]
    return figures


def cell(figures, key, digits=1):
    if key in figures:
        return "%.*f" % (digits, figures[key])
    return "(timed out)" if figures.get("timed_out") else "-"


def ratio(figures_by_size, key, small, large):
    a = figures_by_size.get(small, {}).get(key)
    b = figures_by_size.get(large, {}).get(key)
    if a is None or b is None or a <= 0:
        return "-"
    return "%.1fx" % (b / a)


def lists_phase(bench, sizes, timeout):
    note("== Device lists: N support requests + N pairings, offscreen, one process per size")
    note("   first report: all rows created until the window has swapped its next frame")
    note("   repeat: one unchanged report of N devices (median); flags: one desk-session")
    note("   poll (activeSessionsUpdated + updateClientSessionState for all 2N devices)")
    note("   filter: a keystroke in the support requests' filter until the next frame,")
    note("   the median of six (\"4\", \"42\", \"42x\", three backspaces), and their sum")
    results = {}
    for size in sizes:
        started = time.monotonic()
        results[size] = run_size(bench, size, timeout)
        note("   N=%d measured in %.0f s" % (size, time.monotonic() - started))
        if "error" in results[size]:
            note("   N=%d: %s" % (size, results[size]["error"]))
        if results[size].get("timed_out"):
            note("   N=%d: ended after %d s" % (size, timeout))

    header = ("N", "first report ms", "repeat SR ms", "repeat pairings ms", "flags pass ms",
              "filter key ms", "filter sum ms", "KiB/row", "RSS MiB")
    rows = [header]
    for size in sizes:
        f = results[size]
        rows.append((str(size), cell(f, "first_report_ms"), cell(f, "repeat_report_ms", 2),
                     cell(f, "repeat_report_pairings_ms", 2), cell(f, "session_flags_ms", 2),
                     cell(f, "filter_keystroke_ms"), cell(f, "filter_keystrokes_total_ms"),
                     cell(f, "resident_per_row_kib"), cell(f, "resident_after_rows_mib")))
    widths = [max(len(r[i]) for r in rows) for i in range(len(header))]
    for r in rows:
        note("   " + "  ".join(c.rjust(w) for c, w in zip(r, widths)))

    for key, label in (("first_report_ms", "first report"), ("repeat_report_ms", "repeat report"),
                       ("session_flags_ms", "flags pass")):
        note("   growth of %s: 100->1000 %s, 1000->5000 %s"
             % (label, ratio(results, key, 100, 1000), ratio(results, key, 1000, 5000)))
    return all("error" not in f for f in results.values())


# --------------------------------------------------------------------------
# Idle


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rpartition(")")[2].split()
    # utime and stime are fields 14 and 15; the split starts at field 3.
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def resident_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def stop(process):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Display:
    """A display of its own for one measured program: Xvfb, or offscreen."""

    def __init__(self, platform, work):
        self.platform = platform
        self.server = None
        self.environment = {"QT_QPA_PLATFORM": "offscreen"}
        if platform != "xvfb":
            return
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "-auth", os.path.join(work, "no-auth")],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            stop(self.server)
            raise RuntimeError("Xvfb did not start")
        self.environment = {"QT_QPA_PLATFORM": "xcb", "DISPLAY": ":" + number}

    def close(self):
        stop(self.server)


def measure_cpu(pid, seconds):
    start_wall, start_cpu = time.monotonic(), cpu_seconds(pid)
    time.sleep(seconds)
    wall, cpu = time.monotonic() - start_wall, cpu_seconds(pid) - start_cpu
    return 100.0 * cpu / wall


def bare_idle(bench, platform, seconds, work):
    display = Display(platform, work)
    process = None
    try:
        process = subprocess.Popen([bench, "bare"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   text=True, env=dict(os.environ, **display.environment))
        if process.stdout.readline().strip() != "ready=bare":
            return None
        time.sleep(2)
        cpu = measure_cpu(process.pid, seconds)
        return cpu, resident_mib(process.pid)
    finally:
        stop(process)
        display.close()


def fleet_seed(size, first_online=False):
    with open(DEMO_SEED, encoding="utf-8") as f:
        demo = json.load(f)
    desk = {"uuid": DESK_UUID, "key": "bench-desk-0001", "name": "Bench Support Desk",
            "password": "bench", "tags": dict(demo["desks"][0]["tags"])}
    devices = []
    for kind in ("request", "pairing"):
        for i in range(size):
            devices.append({
                "client": {"uuid": "%s-client-%06d" % (kind, i),
                           "connected": i % 3 != (2 if first_online else 0),
                           "connections": [{"uuid": "%s-connection-%06d" % (kind, i)}]},
                "tags": {"serial_number": "SN-%s-%06d" % (kind[0].upper(), i),
                         "part_number": "PN-4711-A", "OS_version": "Linux 6.1.0",
                         "quorel_version": "3.2.1", "project_version": "2027.03"},
                "paired_with": [DESK_UUID] if kind == "pairing" else [],
                "support_requests": ([{"desk": DESK_UUID, "message": "Screen stays black %d" % i}]
                                     if kind == "request" else []),
            })
    return {"service": demo["service"], "desks": [desk], "devices": devices, "sessions": []}


class StandIn:
    """The stand-in directory service over HTTPS, its CA trusted for the run."""

    def __init__(self, work, seed_file):
        self.trusted = None
        self.process = None
        certs = os.path.join(work, "certs")
        subprocess.run(["bash", os.path.join(STAND_IN, "make-certs.sh"), certs], check=True)
        # The program trusts the system's certificate folders only; as in the
        # demo, the CA goes there without its key, and leaves with the run.
        os.remove(os.path.join(certs, "ca-key.pem"))
        self.ca = os.path.join(certs, "ca.pem")
        self.trusted = subprocess.run(["bash", DEMO_CA, "trust", self.ca], check=True,
                                      capture_output=True, text=True).stdout.strip()
        self.context = ssl.create_default_context(cafile=self.ca)

        port_file = os.path.join(work, "port")
        if os.path.exists(port_file):
            os.remove(port_file)
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(STAND_IN, "directory_service.py"), "--seed", seed_file,
             "--port", "0", "--port-file", port_file, "--cert", os.path.join(certs, "server.pem"),
             "--key", os.path.join(certs, "server-key.pem"), "--quiet"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(port_file) and os.path.getsize(port_file) > 0:
                break
            time.sleep(0.1)
        with open(port_file) as f:
            self.url = "https://127.0.0.1:%s" % f.read().strip()

    def control(self, path, body):
        request = urllib.request.Request(self.url + path, data=json.dumps(body).encode("utf-8"),
                                         headers={"Content-Type": "application/json"}, method="POST")
        with urllib.request.urlopen(request, context=self.context) as reply:
            return json.load(reply)

    def requests(self):
        with urllib.request.urlopen(self.url + "/_control/requests", context=self.context) as reply:
            return json.load(reply)["requests"]

    def close(self):
        stop(self.process)
        if self.trusted:
            subprocess.run(["bash", DEMO_CA, "untrust", self.ca, self.trusted], check=False)


def calls_of(requests, suffix):
    return [r for r in requests if r["method"] == "GET" and r["path"].endswith(suffix)]


# Where the Connect button of the first support request lies in the window
# of 1,024 x 768 (a row with a title), and the window's name.
FIRST_CONNECT_BUTTON = (176, 245)
WINDOW_NAME = "^Tervalo$"


def xdotool(*arguments):
    return subprocess.run(["xdotool"] + list(arguments), env=dict(os.environ, **XDOTOOL_ENVIRONMENT),
                          check=True, capture_output=True, text=True, timeout=30).stdout


XDOTOOL_ENVIRONMENT = {}


def start_session(stand_in, display):
    """Starts one session as the agent does: Connect on the first support
    request, a message typed into the dialog, Return. True once the session
    request has reached the stand-in."""
    XDOTOOL_ENVIRONMENT.clear()
    XDOTOOL_ENVIRONMENT.update(display.environment)
    window = xdotool("search", "--sync", "--name", WINDOW_NAME).split()[0]
    x, y = FIRST_CONNECT_BUTTON
    xdotool("mousemove", "--window", window, str(x), str(y), "click", "1")
    time.sleep(1)
    xdotool("type", "--delay", "50", "bench session")
    xdotool("key", "Return")
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if any(r["method"] == "POST" and r["path"] == "/v1/support_sessions" for r in stand_in.requests()):
            # Away from the button: the figure is the spinner's, not a hover.
            xdotool("mousemove", "--window", window, "600", "20")
            return True
        time.sleep(0.2)
    return False


def program_idle(program, size, platform, seconds, work, hang_lookup=False, session=False):
    """CPU, memory and poll rhythm of the real program with size + size devices;
    with hang_lookup, the CPU while the desk key's lookup gets no answer; with
    session, also the CPU while one session runs (the stand-in leaves it pending)."""
    seed_file = os.path.join(work, "seed-%d.json" % size)
    with open(seed_file, "w", encoding="utf-8") as f:
        json.dump(fleet_seed(size, first_online=session), f)
    home = os.path.join(work, "home-%d" % size)
    for folder in ("config/Tervalo", "data", "runtime", "bin"):
        os.makedirs(os.path.join(home, folder), exist_ok=True)
    os.chmod(os.path.join(home, "runtime"), 0o700)
    # An nginx that serves nothing: port 8181 stays free, and the web server's
    # cost is not the program's.
    fake_nginx = os.path.join(home, "bin", "nginx")
    with open(fake_nginx, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(fake_nginx, 0o755)

    stand_in = display = process = None
    result = {}
    try:
        stand_in = StandIn(work, seed_file)
        if hang_lookup:
            stand_in.control("/_control/overrides", {"method": "GET", "path": "/v1/support_desks/key/.*",
                                                     "hang": True, "times": -1})
        settings = subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "scripts", "demo_settings.py"),
                                   seed_file, stand_in.url], check=True, capture_output=True, text=True)
        with open(os.path.join(home, "config", "Tervalo", "Tervalo.ini"), "w") as f:
            f.write(settings.stdout)
        display = Display(platform, work)
        environment = dict(os.environ, XDG_CONFIG_HOME=os.path.join(home, "config"),
                           XDG_DATA_HOME=os.path.join(home, "data"),
                           XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
                           PATH=os.path.join(home, "bin") + os.pathsep + os.environ.get("PATH", ""),
                           **display.environment)
        process = subprocess.Popen([program], cwd=home, env=environment,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        if hang_lookup:
            deadline = time.monotonic() + 60
            while not calls_of(stand_in.requests(), "") and time.monotonic() < deadline:
                time.sleep(0.2)
            time.sleep(2)
            result["cpu_percent"] = measure_cpu(process.pid, seconds)
            result["resident_mib"] = resident_mib(process.pid)
            return result

        # The lists are up once the first replies are in and the window has
        # asked twice more: the second of these ticks of its two-second
        # refresh comes only once the GUI thread has handled the first reply.
        deadline = time.monotonic() + 30 + max(60, seconds * 4)
        first_reply = None
        while time.monotonic() < deadline and process.poll() is None:
            requests = calls_of(stand_in.requests(), "/pairings")
            if first_reply is None:
                answered = [r for r in requests if r["status"] == 200]
                first_reply = answered[0]["received"] if answered else None
            if first_reply is not None and len(requests) >= 3:
                result["lists_up_s"] = requests[2]["received"] - first_reply
                break
            time.sleep(0.2)
        if process.poll() is not None:
            result["error"] = "the program ended with %d" % process.returncode
            return result
        if "lists_up_s" not in result:
            result["lists_up_s"] = None
        time.sleep(2)

        start = time.time()
        result["cpu_percent"] = measure_cpu(process.pid, seconds)
        end = time.time()
        result["resident_mib"] = resident_mib(process.pid)
        polls = [r["received"] for r in calls_of(stand_in.requests(), "/support_sessions")
                 if start <= r["received"] <= end]
        result["polls"] = len(polls)
        gaps = [b - a for a, b in zip(polls, polls[1:])]
        # A window without two polls had one gap at least as long as itself.
        result["max_gap_s"] = max(gaps) if gaps else end - start
        result["median_gap_s"] = statistics.median(gaps) if gaps else None

        if session:
            if not start_session(stand_in, display):
                result["session_error"] = "no session started"
                return result
            time.sleep(2)
            result["session_cpu_percent"] = measure_cpu(process.pid, seconds)
            result["session_resident_mib"] = resident_mib(process.pid)
        return result
    finally:
        stop(process)
        if display:
            display.close()
        if stand_in:
            stand_in.close()


def idle_phase(bench, program, sizes, platform, seconds):
    note("== Idle: CPU in %% of one core over %g s, on %s" % (seconds, platform))
    with tempfile.TemporaryDirectory(prefix="tervalo-bench-") as work:
        bare = bare_idle(bench, platform, seconds, work)
        if bare is None:
            note("   bare Qt Quick window: did not show")
        else:
            note("   bare Qt Quick window:          CPU %5.1f %%   RSS %4.0f MiB" % bare)
        if os.geteuid() != 0:
            note("   the program: skipped, trusting the stand-in's CA needs root")
            return
        r = program_idle(program, 10, platform, seconds, work, hang_lookup=True)
        note("   %-30s %s" % ("tervalo, lookup hanging:", r["error"] if "error" in r else
                               "CPU %5.1f %%   RSS %4.0f MiB   (the key row's busy indicator runs)"
                               % (r["cpu_percent"], r["resident_mib"])))
        for size in sizes:
            r = program_idle(program, size, platform, seconds, work)
            label = "tervalo, %d + %d devices:" % (size, size)
            if "error" in r:
                note("   %-30s %s" % (label, r["error"]))
                continue
            up = ("lists up within %.1f s of the first list reply" % r["lists_up_s"]
                  if r["lists_up_s"] is not None else "lists not up before the measurement")
            gap = "median gap %.2f s" % r["median_gap_s"] if r["median_gap_s"] is not None else "no two polls"
            note("   %-30s CPU %5.1f %%   RSS %4.0f MiB   %d desk-session polls, longest gap %.2f s, %s; %s"
                 % (label, r["cpu_percent"], r["resident_mib"], r["polls"], r["max_gap_s"], gap, up))
        if not shutil.which("xdotool") or platform != "xvfb":
            note("   tervalo, one session running:  skipped, starting it needs xdotool and Xvfb")
            return
        r = program_idle(program, 10, platform, seconds, work, session=True)
        label = "tervalo, 10 + 10 devices:"
        if "error" in r:
            note("   %-30s %s" % (label, r["error"]))
            return
        note("   %-30s CPU %5.1f %%   RSS %4.0f MiB   (no session)" % (label, r["cpu_percent"], r["resident_mib"]))
        label = "tervalo, one session running:"
        if "session_error" in r:
            note("   %-30s %s" % (label, r["session_error"]))
            return
        note("   %-30s CPU %5.1f %%   RSS %4.0f MiB   (the row's session spinner runs)"
             % (label, r["session_cpu_percent"], r["session_resident_mib"]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bench", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--sizes", default="10,100,1000,5000")
    parser.add_argument("--idle", default="100,1000", help="sizes of the idle runs; empty for none")
    parser.add_argument("--idle-seconds", type=float, default=15)
    parser.add_argument("--size-timeout", type=float, default=300)
    parser.add_argument("--platform", choices=("xvfb", "offscreen"),
                        default="xvfb" if shutil.which("Xvfb") else "offscreen")
    arguments = parser.parse_args()

    for path in (arguments.bench, arguments.program):
        if not os.access(path, os.X_OK):
            sys.exit("not a program: %s" % path)
    # The program runs in a folder of its own.
    arguments.bench, arguments.program = map(os.path.abspath, (arguments.bench, arguments.program))
    sizes = [int(s) for s in arguments.sizes.split(",") if s]
    idle_sizes = [int(s) for s in arguments.idle.split(",") if s]

    note("machine: %d cores, %s" % (os.cpu_count(), time.strftime("%Y-%m-%d %H:%M")))
    lists_ok = lists_phase(arguments.bench, sizes, arguments.size_timeout) if sizes else True
    if idle_sizes:
        idle_phase(arguments.bench, arguments.program, idle_sizes, arguments.platform,
                   arguments.idle_seconds)
    # A figure never fails the run; a program that breaks does.
    sys.exit(0 if lists_ok else 1)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    main()
