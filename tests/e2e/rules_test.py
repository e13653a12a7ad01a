#!/usr/bin/env python3
"""One set of rules: every hand-made package of kvpak's tests (tests/builder/kvpak_fixtures.py), put
on the real installer, is judged by `kvpak verify` (the native build) and installed silently under
Wine, in a normal run and in a /Register run. All three must agree with the table: a package that
verify passes installs (a /Register run refuses only an entry over 2,147,483,647 bytes, which verify
warns of), and one it refuses is refused by the installer, with nothing written.

usage: rules_test.py KVPAK STUB FAKEHOST WINE   (KVPAK: the native kvpak; WINE: the loader that runs
a Windows program). Needs WINEPREFIX (and a display) set up, as the test run does."""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "builder"))
import kvpak_fixtures  # noqa: E402
from wine_sandbox import KAVINTO_KEY, Sandbox  # noqa: E402

KVPAK, STUB, FAKEHOST, WINE = sys.argv[1:5]
DRIVE_C = os.path.join(os.environ["WINEPREFIX"], "drive_c")
ROOT = os.path.join(DRIVE_C, "kvrules")
ROOT_WIN = "C:\\kvrules\\"
DATA = os.path.join(ROOT, "data")
# What a Unix parent sees of the installer's codes: their low 8 bits.
CODES = {0: "0", 1603 & 0xFF: "1603", 1620 & 0xFF: "1620"}


def wine(args):
    return subprocess.run([WINE] + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300).returncode


def fresh_data():
    """The destination as every run finds it: empty but for the subfolder the good entries use."""
    shutil.rmtree(DATA, ignore_errors=True)
    os.makedirs(os.path.join(DATA, "Sub"))


def files_in(folder):
    return sorted(os.path.relpath(os.path.join(here, n), folder) for here, _, names in os.walk(folder) for n in names)


if not os.path.isfile(KVPAK):
    print("FAIL: the native kvpak %s is missing (script/build makes build/native beside this build)" % KVPAK)
    sys.exit(1)

box = Sandbox("kvrules", STUB, FAKEHOST, WINE)
box.lay_out()

with open(STUB, "rb") as f:
    stub = f.read()
table = [(name, data, words) for name, (data, words) in kvpak_fixtures.cases(stub).items()]
table.append((kvpak_fixtures.HUGE, None, kvpak_fixtures.HUGE_WORDS))

failures = []
print("%-26s %-8s %-8s %-8s %-8s" % ("package", "wanted", "verify", "install", "register"), flush=True)
for name, data, words in table:
    path = os.path.join(ROOT, "package.exe")
    if data is None:
        kvpak_fixtures.write_huge(path, stub)
    else:
        with open(path, "wb") as f:
            f.write(data)
    registerRefuses = words.startswith("register-refuses:")
    installs = words == "-" or words.startswith("warns:") or registerRefuses
    verified = subprocess.run([KVPAK, "verify", "--quiet", path], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=300).returncode
    seen = ["ok" if verified == 0 else "refused" if verified == 1 else "exit %d" % verified]
    agree = verified == (0 if installs else 1)
    for switch in ([], ["/Register"]):
        fresh_data()
        code = wine([ROOT_WIN + "package.exe", "/Silent", "/SuppressMsgBoxes"] + switch)
        seen.append(CODES.get(code, "exit %d" % code))
        written = files_in(DATA)
        if registerRefuses and switch:
            agree = agree and code == 1603 & 0xFF and written == []
        elif installs:
            # Written in a normal run, only registered in a /Register run.
            agree = agree and code == 0 and (written != []) == (switch == [])
        else:
            # Refused as a failed run (1603) or as a package that cannot be opened (1620), with
            # nothing written.
            agree = agree and code in (1603 & 0xFF, 1620 & 0xFF) and written == []
            if written:
                seen[-1] += " wrote " + ",".join(written)
    print("%-26s %-8s %-8s %-8s %-8s%s" % (name, "installs" if installs else "refused", *seen, "" if agree else "  FAIL"),
          flush=True)
    if not agree:
        failures.append(name)
    os.remove(path)

box.remove()
wine(["reg", "delete", KAVINTO_KEY, "/f"])
print("%d package(s), %d disagreement(s)%s" % (len(table), len(failures), (": " + ", ".join(failures)) if failures else ""))
sys.exit(1 if failures else 0)
