#!/usr/bin/env python3
"""Links planted in the destination, end to end: real Unix symbolic links and hard links in the Wine
prefix (Wine follows them transparently, as Windows follows junctions and symbolic links), a
package made here with Python's zlib, the installer run silently. Nothing outside the destination
may change, and a run that meets a link it may not go through fails without putting anything in
place.

usage: links_test.py STUB FAKEHOST WINE   (WINE: the loader that runs a Windows program)
Needs WINEPREFIX (and a display) set up, as the test run does. A Unix parent sees the low 8 bits
of a Windows exit code: 1603 reads 67."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

from wine_sandbox import KAVINTO_KEY, host_key_reg, tree

STUB, FAKEHOST = sys.argv[1], sys.argv[2]
WINE = [sys.argv[3]]
FAILED = 1603 & 0xFF
DRIVE_C = os.path.join(os.environ["WINEPREFIX"], "drive_c")
ROOT = os.path.join(DRIVE_C, "kvlinks")
ROOT_WIN = "C:\\kvlinks\\"
MARKER = "KAVINTO_EXEPAK_STARTDATA".lower().encode()
failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)


def pack_string(text):
    data = text.encode("cp1252")
    return struct.pack("<H", len(data)) + data


def package(entries):
    content = pack_string("4") + pack_string("Links") + struct.pack("<q", len(entries))
    for name, data in entries:
        content += pack_string(name) + struct.pack("<q", len(data)) + data
    path = os.path.join(ROOT, "package.exe")
    with open(STUB, "rb") as stub, open(path, "wb") as out:
        out.write(stub.read() + MARKER + zlib.compress(content, 6))
    return ROOT_WIN + "package.exe"


def write_reg(data_path_win):
    reg = host_key_reg(ROOT_WIN + "host\\", data_path_win)
    with open(os.path.join(ROOT, "host.reg"), "w") as f:
        f.write(reg)
    subprocess.run(WINE + ["regedit", "/S", ROOT_WIN + "host.reg"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)


def layout(data_path_win=ROOT_WIN + "data\\"):
    """A fresh sandbox: the host folder with its stand-in, data\\, outside\\ and the host key."""
    shutil.rmtree(ROOT, ignore_errors=True)
    for d in ("host", "data", "outside"):
        os.makedirs(os.path.join(ROOT, d))
    shutil.copy(FAKEHOST, os.path.join(ROOT, "host", "Kavinto.exe"))
    write_reg(data_path_win)


def run(package_win, *args):
    return subprocess.run(WINE + [package_win, "/Silent", *args], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=120).returncode


def at(*parts):
    return os.path.join(ROOT, *parts)


# A file link at an entry's name is no file of the destination: the run is refused before anything
# is put in place, and the file the link points at is neither written nor moved nor deleted.
layout()
with open(at("outside", "target.txt"), "wb") as f:
    f.write(b"outside")
os.symlink(at("outside", "target.txt"), at("data", "b.png"))
before = tree(at("data"))
code = run(package([("a.kbl", b"new a"), ("b.png", b"new b")]))
check(code == FAILED, "file link at a name: the run is refused (exit %d)" % code)
check(tree(at("outside")) == {"target.txt": ("file", b"outside")}, "file link at a name: the outside file is untouched")
check(tree(at("data")) == before, "file link at a name: nothing is put in place, nothing is left behind")

# A hard link at an entry's name: the other name keeps the old content.
layout()
with open(at("outside", "hard.txt"), "wb") as f:
    f.write(b"old")
os.link(at("outside", "hard.txt"), at("data", "a.kbl"))
code = run(package([("a.kbl", b"new a")]))
check(code == 0, "hard link at a name: the run completes (exit %d)" % code)
check(tree(at("outside")) == {"hard.txt": ("file", b"old")}, "hard link at a name: the other name keeps its content")
check(tree(at("data")) == {"a.kbl": ("file", b"new a")}, "hard link at a name: the entry is a file of its own")

# Folder links on the way: to a folder outside, to a folder inside, one level down. The run is
# refused with the write failure's code, nothing anywhere is written or left behind.
for label, link, target in [
    ("a subfolder linked outside", "Sub", at("outside", "dir")),
    ("a subfolder linked to another one inside", "Sub", at("data", "Real")),
    ("a link one folder further down", os.path.join("Real", "Sub"), at("outside", "dir")),
]:
    layout()
    os.makedirs(at("outside", "dir"))
    os.makedirs(at("data", "Real"))
    os.symlink(target, at("data", link))
    before_data, before_outside = tree(at("data")), tree(at("outside"))
    name = link.replace(os.sep, "\\") + "\\x.png"
    code = run(package([("a.kbl", b"a"), (name, b"x")]))
    check(code == FAILED, "%s: the run is refused (exit %d)" % (label, code))
    check(tree(at("outside")) == before_outside, "%s: nothing is written outside" % label)
    check(tree(at("data")) == before_data, "%s: nothing is put in place, nothing is left behind" % label)

# The destination, or a folder on the way to it, reached through a link a user may have made (one
# the system does not own; Wine's are the user's): the run is refused before anything is written,
# and the log names the link.
for label, data, link, target in [
    ("destination that is a link", "datalink", "datalink", "real"),
    ("a folder on the way that is a link", os.path.join("above", "data"), "above", "real"),
]:
    layout(ROOT_WIN + data.replace(os.sep, "\\") + "\\")
    os.makedirs(at("real", "data"))
    os.symlink(at(target), at(link))
    code = run(package([("a.kbl", b"a")]), "/Log=" + ROOT_WIN + "kv.log")
    check(code == FAILED, "%s: the run is refused (exit %d)" % (label, code))
    check(tree(at("real")) == {"data": ("dir",)}, "%s: nothing is written where it leads: %s" % (label, tree(at("real"))))
    with open(at("kv.log"), encoding="utf-8", errors="replace") as f:
        said = f.read()
    check(("\\" + link.split(os.sep)[0]) in said and "Extracting" not in said, "%s: the log names the link" % label)

# A log file that is a link, or a hard link, is not written through.
for label, make in [("symbolic link", os.symlink), ("hard link", os.link)]:
    layout()
    with open(at("outside", "victim.txt"), "wb") as f:
        f.write(b"victim")
    make(at("outside", "victim.txt"), at("kv.log"))
    code = run(package([("a.kbl", b"a")]), "/Log=" + ROOT_WIN + "kv.log")
    check(code == 0, "log path that is a %s: the run completes (exit %d)" % (label, code))
    check(tree(at("outside")) == {"victim.txt": ("file", b"victim")}, "log path that is a %s: nothing written through it" % label)

shutil.rmtree(ROOT, ignore_errors=True)
subprocess.run(WINE + ["reg", "delete", KAVINTO_KEY, "/f"], stdout=subprocess.DEVNULL,
               stderr=subprocess.DEVNULL)
print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
