#!/usr/bin/env python3
"""Names outside ASCII end to end: kvpak.exe builds a package from files whose Windows names are
UTF-16 (café.kbl, Français.kbl), lists and extracts it with the right names, and the package,
installed silently, writes the files under those names. kvpak.exe lies as in dist/windows/, with
the installer it builds on by default in stub/ below it; given as the stub itself, it is refused.

usage: kvpak_windows_test.py KVPAK_EXE STUB FAKEHOST WINE   (WINE: the loader that runs a Windows program)
Needs WINEPREFIX (and a display) set up, as the test run does. Wine shows a Unix file name that is
UTF-8 as the same name in UTF-16, so the names are made and checked here in UTF-8."""
import json
import os
import shutil
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from wine_sandbox import KAVINTO_KEY, Sandbox  # noqa: E402

KVPAK, STUB, FAKEHOST = sys.argv[1], sys.argv[2], sys.argv[3]
WINE = [sys.argv[4]]
# The host laid out at C:\kvnames\host, its data folder at C:\kvnames\data.
box = Sandbox("kvnames", STUB, FAKEHOST, WINE[0])
ROOT, ROOT_WIN = box.root, box.root_win
MARKER = b"KAVINTO_EXEPAK_STARTDATA".lower()
FILES = {"café.kbl": b"[Layout]\r\nName=caf\xe9\r\n", "Français.kbl": b"[Layout]\r\nName=Fran\xe7ais\r\n",
         os.path.join("Images", "été.png"): b"picture"}
failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)


def run(args, **kw):
    return subprocess.run(WINE + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120, **kw)


def kvpak(*args):
    return run([ROOT_WIN + "kvpak\\kvpak.exe", *args])


def unbound(image):
    """The stub as it was before kvpak bound it: the payload's digest and the checksum blanked."""
    image = bytearray(image)
    # The mark may also stand in the code's constants; blanking after it there changes nothing.
    at = image.find(b"KVPAK PAYLOAD ID")
    while at >= 0:
        image[at + 16:at + 48] = bytes(32)
        at = image.find(b"KVPAK PAYLOAD ID", at + 1)
    checksum = struct.unpack_from("<I", image, 0x3C)[0] + 24 + 64
    image[checksum:checksum + 4] = bytes(4)
    return bytes(image)


def tree(folder):
    found = {}
    for here, _, files in os.walk(folder):
        for name in files:
            with open(os.path.join(here, name), "rb") as f:
                found[os.path.relpath(os.path.join(here, name), folder)] = f.read()
    return found


box.lay_out()
for d in (os.path.join("data", "Images"), os.path.join("src", "Images"), os.path.join("kvpak", "stub")):
    os.makedirs(os.path.join(ROOT, d))
shutil.copy(KVPAK, os.path.join(ROOT, "kvpak", "kvpak.exe"))
shutil.copy(STUB, os.path.join(ROOT, "kvpak", "stub", "KVPak.exe"))
for name, data in FILES.items():
    with open(os.path.join(ROOT, "src", name), "wb") as f:
        f.write(data)
with open(os.path.join(ROOT, "welcome.txt"), "w", encoding="utf-8") as f:
    f.write("Bienvenue à tous\n")

# Built from the UTF-16 names, stored in code page 1252, on the installer shipped with kvpak.exe.
done = kvpak("build", "-o", ROOT_WIN + "package.exe", "--requires", "",
             "--welcome-file", ROOT_WIN + "welcome.txt", "--root", ROOT_WIN + "src", ROOT_WIN + "src")
check(done.returncode == 0, "kvpak.exe build (exit %d: %s)" % (done.returncode, done.stderr.decode("utf-8", "replace")))
with open(os.path.join(ROOT, "package.exe"), "rb") as f:
    package = f.read()
with open(STUB, "rb") as f:
    stub = f.read()
check(unbound(package[:len(stub)]) == unbound(stub), "the package starts with the installer in stub\\ below kvpak.exe")
warned = done.stderr.decode("utf-8", "replace")
check("must already hold Images" in warned, "kvpak.exe build names the folder the entries go into: " + warned)

# kvpak.exe is a Windows program but not the installer.
done = kvpak("build", "-o", ROOT_WIN + "wrong.exe", "--stub", ROOT_WIN + "kvpak\\kvpak.exe", "--requires", "",
             "--welcome-file", ROOT_WIN + "welcome.txt", "--root", ROOT_WIN + "src", ROOT_WIN + "src")
check(done.returncode == 1 and b"is a console program" in done.stderr and not os.path.exists(os.path.join(ROOT, "wrong.exe")),
      "kvpak.exe refuses itself as the stub (exit %d: %s)" % (done.returncode, done.stderr.decode("utf-8", "replace")))
content = zlib.decompress(package[package.index(MARKER) + len(MARKER):])
check(all(n.replace(os.sep, "\\").encode("cp1252") in content for n in FILES) and "é".encode() not in content,
      "the names are stored in code page 1252")

listed = kvpak("list", ROOT_WIN + "package.exe")
text = listed.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
check(listed.returncode == 0 and all("\t" + n.replace(os.sep, "\\") + "\n" in text for n in FILES)
      and "Bienvenue à tous" in text, "kvpak.exe list shows the names in UTF-8:\n" + text)
listed = kvpak("list", "--json", ROOT_WIN + "package.exe")
try:
    doc = json.loads(listed.stdout.decode("utf-8"))
    names = sorted(e["name"] for e in doc["entries"])
except (ValueError, KeyError) as e:
    doc, names = {}, ["not JSON: %s" % e]
check(names == sorted(n.replace(os.sep, "\\") for n in FILES) and doc.get("welcome") == "Bienvenue à tous",
      "kvpak.exe list --json: %s" % names)

extracted = kvpak("extract", ROOT_WIN + "package.exe", ROOT_WIN + "out")
check(extracted.returncode == 0 and tree(os.path.join(ROOT, "out")) == FILES,
      "kvpak.exe extract writes the names: %s" % sorted(tree(os.path.join(ROOT, "out"))))

# What the walk refuses on Linux it refuses from Windows names too: links (Unix links in the prefix
# are links to a Windows program), names the code page cannot hold, files over 2 GiB. Nothing is
# written: no package, no temporary file, nothing outside.
os.makedirs(os.path.join(ROOT, "outside"))
with open(os.path.join(ROOT, "outside", "secret.txt"), "wb") as f:
    f.write(b"secret")


def make_file(path, data=b"x"):
    with open(path, "wb") as f:
        f.write(data)


def make_big(path):
    with open(path, "wb") as f:
        f.truncate(2147483648)


INPUT = os.path.join(ROOT, "in")
REFUSED = [
    ("a file link to outside the root", lambda: os.symlink(os.path.join(ROOT, "outside", "secret.txt"),
                                                           os.path.join(INPUT, "secret.kbl")),
     "in", "is a symbolic link"),
    ("a folder link to outside the root", lambda: os.symlink(os.path.join(ROOT, "outside"), os.path.join(INPUT, "Out")),
     "in", "is a symbolic link"),
    ("a file link given on the command line", lambda: os.symlink(os.path.join(INPUT, "Real", "r.kbl"),
                                                                 os.path.join(INPUT, "given.kbl")),
     "in\\given.kbl", "is a symbolic link"),
    ("a name code page 1252 cannot hold", lambda: make_file(os.path.join(INPUT, "Real", "ключ.kbl")),
     "in", 'holds "к", which code page 1252 cannot hold'),
    ("a file over 2 GiB (a hole)", lambda: make_big(os.path.join(INPUT, "big.kbl")),
     "in", "is larger than 2147483647 bytes"),
]
for label, make, given, words in REFUSED:
    shutil.rmtree(INPUT, ignore_errors=True)
    os.makedirs(os.path.join(INPUT, "Real"))
    make_file(os.path.join(INPUT, "Real", "r.kbl"), b"r")
    make()
    before = sorted(os.listdir(ROOT))
    done = kvpak("build", "-o", ROOT_WIN + "refused.exe", "--requires", "", "--welcome-file", ROOT_WIN + "welcome.txt",
                 "--root", ROOT_WIN + "in", ROOT_WIN + given)
    said = done.stderr.decode("utf-8", "replace")
    check(done.returncode == 1 and words in said, "kvpak.exe refuses %s (exit %d: %s)" % (label, done.returncode, said))
    check(sorted(os.listdir(ROOT)) == before and tree(os.path.join(ROOT, "outside")) == {"secret.txt": b"secret"},
          "kvpak.exe refusing %s writes nothing: %s" % (label, sorted(set(os.listdir(ROOT)) ^ set(before))))
shutil.rmtree(INPUT, ignore_errors=True)

# Installed silently over the host laid out here: the files come under their names.
code = run([ROOT_WIN + "package.exe", "/Silent", "/SuppressMsgBoxes"]).returncode
check(code == 0, "the package installs silently (exit %d)" % code)
check(tree(os.path.join(ROOT, "data")) == FILES, "the installed files have their names: %s" % sorted(tree(os.path.join(ROOT, "data"))))

box.remove()
run(["reg", "delete", KAVINTO_KEY, "/f"])
print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
