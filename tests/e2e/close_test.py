#!/usr/bin/env python3
"""The wizard closed during the run, as a person closes it: the package started the way a person
starts it (by Wine, from a Unix parent, the stand-in host's window on screen), Enter on Install,
then Alt+F4 or a click on the close box through the X server a moment later, or a click on the
close box once the result page shows. The run goes on to its end (files, layouts, the host started again) and the program
ends with the run's own code.

usage: close_test.py STUB FAKEHOST WINE   (WINE: the loader that runs a Windows program)
Needs WINEPREFIX and DISPLAY set up, as the test run does, and xdotool. A Unix parent sees the low
8 bits of a Windows exit code."""
import datetime
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_sandbox import AUTOINSTALL_KEY, KAVINTO_KEY, host_key_reg  # noqa: E402

STUB, FAKEHOST = sys.argv[1], sys.argv[2]
WINE = [sys.argv[3]]
DRIVE_C = os.path.join(os.environ["WINEPREFIX"], "drive_c")
ROOT = os.path.join(DRIVE_C, "kvclose")
ROOT_WIN = "C:\\kvclose\\"
MARKER = "KAVINTO_EXEPAK_STARTDATA".lower().encode()
CAPTION = "^Kavinto Package$"
HOST_CAPTION = "^Kavinto Keyboard$"
FILES = [("azerty.kbl", b"a" * 3000), ("bepo.kbl", b"b" * 3000), ("qwertz.kbl", b"q" * 3000),
         ("azerty.png", b"p" * 20000), ("bepo.png", b"P" * 20000), ("qwertz.png", b"Q" * 20000)]
failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)


def pack_string(text):
    data = text.encode("cp1252")
    return struct.pack("<H", len(data)) + data


def make_package():
    content = pack_string("4") + pack_string("Close test") + struct.pack("<q", len(FILES))
    for name, data in FILES:
        content += pack_string(name) + struct.pack("<q", len(data)) + data
    with open(STUB, "rb") as stub, open(os.path.join(ROOT, "Package.exe"), "wb") as out:
        out.write(stub.read() + MARKER + zlib.compress(content, 6))


def quiet(args, **kw):
    return subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def layout():
    """A fresh sandbox: the host folder with its stand-in, data\\ and the host key."""
    shutil.rmtree(ROOT, ignore_errors=True)
    for d in ("host", "data"):
        os.makedirs(os.path.join(ROOT, d))
    shutil.copy(FAKEHOST, os.path.join(ROOT, "host", "Kavinto.exe"))
    # The host takes 1.5 s over closing: the close lands while the run waits for it.
    open(os.path.join(ROOT, "host", "slow-close"), "w").close()
    reg = host_key_reg(ROOT_WIN + "host\\", ROOT_WIN + "data\\")
    with open(os.path.join(ROOT, "host.reg"), "w") as f:
        f.write(reg)
    quiet(WINE + ["regedit", "/S", ROOT_WIN + "host.reg"], check=True)
    make_package()


def find_window(caption, timeout=30.0):
    end = time.time() + timeout
    while time.time() < end:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", caption],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.1)
    return None


def geometry(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], stdout=subprocess.PIPE,
                         text=True).stdout
    return {k: int(v) for k, v in (line.split("=") for line in out.split()) if k in ("X", "Y", "WIDTH", "HEIGHT")}


def host_log():
    try:
        with open(os.path.join(ROOT, "host", "host.log")) as f:
            return f.read().split()
    except FileNotFoundError:
        return []


def wait_for(predicate, timeout=20.0):
    end = time.time() + timeout
    while time.time() < end and not predicate():
        time.sleep(0.1)
    return predicate()


def logged_at(line):
    """The local time a log line starts with."""
    return datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f")


def log_lines(log):
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def data_files():
    return sorted(os.listdir(os.path.join(ROOT, "data")))


def registered():
    out = subprocess.run(WINE + ["reg", "query", AUTOINSTALL_KEY],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, errors="replace").stdout
    return sorted(line.split()[0] for line in out.splitlines() if line.startswith("    "))


def close_during_run(how, delay):
    """One run: the host on screen, the package started, Enter on Install, the close after delay s,
    or with delay None once the result page shows."""
    layout()
    host = subprocess.Popen(WINE + ["Kavinto.exe"], cwd=os.path.join(ROOT, "host"), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    label = "%s on the result page" % how if delay is None else "%s %.1f s after Install" % (how, delay)
    if not find_window(HOST_CAPTION) or not wait_for(lambda: host_log() == ["start"]):
        check(False, "%s: the stand-in host's window did not come up" % label)
        host.kill()
        return
    log = os.path.join(ROOT, "kv.log")
    package = subprocess.Popen(WINE + [ROOT_WIN + "Package.exe", "/Log=" + ROOT_WIN + "kv.log"], cwd=ROOT,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wizard = find_window(CAPTION)
    if not wizard:
        check(False, "%s: the wizard did not show" % label)
        package.kill()
        host.kill()
        return
    time.sleep(0.5)  # the welcome page drawn
    # A click on the welcome text gives the wizard the keyboard, as a person's would.
    g = geometry(wizard)
    quiet(["xdotool", "mousemove", str(g["X"] + g["WIDTH"] // 2), str(g["Y"] + g["HEIGHT"] // 2), "click", "1"])
    time.sleep(0.2)
    quiet(["xdotool", "key", "Return"])
    if delay is None:
        check(wait_for(lambda: any(line[24:].startswith("Completed:") for line in log_lines(log))),
              "%s: the run completed" % label)
        time.sleep(0.5)  # the result page drawn
    else:
        time.sleep(delay)
    if how == "Alt+F4":
        quiet(["xdotool", "key", "alt+F4"])
    else:
        # The close box, at the right end of the caption (no window manager runs: Wine draws it).
        quiet(["xdotool", "mousemove", str(g["X"] + g["WIDTH"] - 12), str(g["Y"] + 12), "click", "1"])
    closed_at = datetime.datetime.now()
    try:
        code = package.wait(timeout=60)
    except subprocess.TimeoutExpired:
        package.kill()
        code = None
    check(code == 0, "%s: the program ends with the run's own code 0 (got %s)" % (label, code))
    lines = log_lines(log)
    check(bool(lines) and lines[-1].endswith("Exit code 0"), "%s: the log ends with its exit code" % label)
    completed = [logged_at(line) for line in lines if line[24:].startswith("Completed:")]
    check(bool(completed) and (delay is None or completed[0] > closed_at),
          "%s: the window was closed while the run went on (completed at %s, closed at %s)"
          % (label, completed[0].time() if completed else None, closed_at.time()))
    check(data_files() == sorted(name for name, _ in FILES), "%s: every file is installed" % label)
    check(registered() == sorted(name for name, _ in FILES if name.endswith(".kbl")),
          "%s: every layout is registered" % label)
    check(wait_for(lambda: host_log() == ["start", "close", "start"]),
          "%s: the host was closed and started again (log %s)" % (label, host_log()))
    # The host started again by the package: end it.
    again = find_window(HOST_CAPTION, 10)
    if again:
        g = geometry(again)
        quiet(["xdotool", "mousemove", str(g["X"] + g["WIDTH"] // 2), str(g["Y"] + g["HEIGHT"] // 2), "click", "1"])
        quiet(["xdotool", "key", "alt+F4"])
    host.wait(timeout=30)
    wait_for(lambda: find_window(HOST_CAPTION, 0.1) is None, 10)


# No window manager runs under Xvfb: Wine draws the frames itself, close box included.
quiet(WINE + ["reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Decorated", "/t", "REG_SZ", "/d", "N", "/f"])
for how in ("Alt+F4", "close box"):
    for delay in (0.1, 0.3, 0.5):
        close_during_run(how, delay)
# The host started again holds the keyboard by then: the close box, as a person would use it.
close_during_run("close box", None)

shutil.rmtree(ROOT, ignore_errors=True)
quiet(WINE + ["reg", "delete", KAVINTO_KEY, "/f"])
quiet(WINE + ["reg", "delete", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Decorated", "/f"])
print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
