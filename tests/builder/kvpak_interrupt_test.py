#!/usr/bin/env python3
"""Ctrl-C (SIGINT) and a termination request (SIGTERM) while `kvpak build` or `kvpak extract` is at
work on a large input: the temporary output is gone, an existing -o file or DIR is as it was, the
folders extract made are gone, and kvpak ends by the signal (a script sees it was interrupted).
And while it works, with umask 000: what it stages only its own user can reach; what it puts in
place has the rights the umask gives.

usage: kvpak_interrupt_test.py KVPAK"""
import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kvpak_fixtures import stub  # noqa: E402

KVPAK = sys.argv[1]
failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)


def snapshot(folder):
    """Every entry below folder: relative path -> bytes, or None for a folder."""
    found = {}
    for here, dirs, files in os.walk(folder):
        for name in dirs:
            found[os.path.relpath(os.path.join(here, name), folder)] = None
        for name in files:
            with open(os.path.join(here, name), "rb") as f:
                found[os.path.relpath(os.path.join(here, name), folder)] = f.read()
    return found


def interrupt(cmd, watched, before, sig):
    """Starts cmd, sends sig once something new appears in the folder watched (kvpak has begun to
    write), and gives kvpak's return code; None when it ended before the signal could be sent."""
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while proc.poll() is None and time.monotonic() < deadline:
        if set(os.listdir(watched)) != before:
            time.sleep(0.05)  # well into the work, not at its first byte
            if proc.poll() is not None:
                break
            proc.send_signal(sig)
            return proc.wait(timeout=60)
        time.sleep(0.002)
    proc.kill()
    proc.wait()
    return None


work = tempfile.mkdtemp(prefix="kvpak-interrupt-")
try:
    # Input: 400 small files in 20 folders and two large ones of text that compresses slowly at
    # level 9 (words from a small vocabulary, so deflate searches long chains).
    src = os.path.join(work, "src")
    rng = random.Random(19)
    words = [bytes(rng.choice(b"abcdefghij") for _ in range(rng.randint(2, 9))) for _ in range(600)]
    for i in range(400):
        os.makedirs(os.path.join(src, "set%02d" % (i % 20)), exist_ok=True)
        with open(os.path.join(src, "set%02d" % (i % 20), "L%03d.kbl" % i), "wb") as f:
            f.write(b" ".join(rng.choices(words, k=400)))
    for name in ("big1.png", "big2.png"):
        with open(os.path.join(src, name), "wb") as f:
            for _ in range(16):
                f.write(b" ".join(rng.choices(words, k=180000)))
    with open(os.path.join(work, "stub.exe"), "wb") as f:
        f.write(stub())
    open(os.path.join(work, "welcome.txt"), "w").close()
    build = [KVPAK, "build", "--quiet", "--stub", os.path.join(work, "stub.exe"), "--requires", "4",
             "--welcome-file", os.path.join(work, "welcome.txt"), "--root", src, src]
    package = os.path.join(work, "package.exe")
    made = subprocess.run(build + ["-o", package], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    check(made == 0, "the package builds when left alone (exit %d)" % made)

    out = os.path.join(work, "out")
    os.makedirs(out)
    for sig in (signal.SIGINT, signal.SIGTERM):
        sname = signal.Signals(sig).name
        # build -o over an earlier package, and -o at a new name: the earlier one whole, nothing new.
        for label, target, earlier in [("over an earlier package", "old.exe", b"earlier package"), ("at a new name", "new.exe", None)]:
            if earlier is not None:
                with open(os.path.join(out, target), "wb") as f:
                    f.write(earlier)
            before = snapshot(out)
            rc = interrupt(build + ["-o", os.path.join(out, target)], out, set(os.listdir(out)), sig)
            check(rc == -sig, "build %s, %s: ends by the signal (return code %s)" % (label, sname, rc))
            check(snapshot(out) == before, "build %s, %s: the output folder is as it was" % (label, sname))

        # extract into a DIR that holds earlier files (some at the package's names), and into a new DIR.
        dest = os.path.join(work, "dest")
        shutil.rmtree(dest, ignore_errors=True)
        os.makedirs(os.path.join(dest, "set03"))
        for rel, data in [("set03/L003.kbl", b"earlier layout"), ("notes.txt", b"kept")]:
            with open(os.path.join(dest, rel), "wb") as f:
                f.write(data)
        before = snapshot(dest)
        rc = interrupt([KVPAK, "extract", "--quiet", "--overwrite", package, dest], dest, set(os.listdir(dest)), sig)
        check(rc == -sig, "extract into a folder with files, %s: ends by the signal (return code %s)" % (sname, rc))
        check(snapshot(dest) == before, "extract into a folder with files, %s: the folder is as it was" % sname)

        parent = os.path.join(work, "parent")
        shutil.rmtree(parent, ignore_errors=True)
        os.makedirs(parent)
        rc = interrupt([KVPAK, "extract", "--quiet", package, os.path.join(parent, "fresh")], parent, set(), sig)
        check(rc == -sig, "extract into a new folder, %s: ends by the signal (return code %s)" % (sname, rc))
        check(snapshot(parent) == {}, "extract into a new folder, %s: the folders it made are gone" % sname)

    # The staging as it is while kvpak writes a large package (0o777 and 0o666 were the umask's).
    rights = os.path.join(work, "rights")
    os.makedirs(rights)
    os.chmod(rights, 0o777)
    proc = subprocess.Popen(build + ["-o", os.path.join(rights, "p.exe")], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, preexec_fn=lambda: os.umask(0))
    seen = {}
    while proc.poll() is None:
        for here, dirs, files in os.walk(rights):
            for name in dirs + files:
                path = os.path.join(here, name)
                try:
                    st = os.lstat(path)
                    # As first seen, while the package is written: the staged file takes the umask's
                    # rights an instant before its rename, inside a folder nobody else can enter.
                    seen.setdefault(os.path.relpath(path, rights), (stat.S_ISDIR(st.st_mode), st.st_mode & 0o777))
                except FileNotFoundError:
                    pass
        time.sleep(0.002)
    check(proc.returncode == 0, "build with umask 000 ends well (exit %d)" % proc.returncode)
    staged = {name: kind for name, kind in seen.items() if name != "p.exe"}
    check(staged and all(mode == (0o700 if folder else 0o600) for folder, mode in staged.values()),
          "build: the staging is 0700 folders and a 0600 file: %s" % {k: oct(m) for k, (_, m) in staged.items()})
    check(os.stat(os.path.join(rights, "p.exe")).st_mode & 0o777 == 0o666,
          "build: the package takes the umask's rights once in place")
    for mask in (0o022, 0o077):
        dest = os.path.join(rights, "x%o" % mask)
        done = subprocess.run([KVPAK, "extract", "--quiet", package, dest], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, preexec_fn=lambda: os.umask(mask)).returncode
        modes = {os.stat(os.path.join(dest, p)).st_mode & 0o777 for p in ("set03", "set03/L003.kbl", "big1.png")}
        check(done == 0 and modes == {0o777 & ~mask, 0o666 & ~mask},
              "extract with umask %03o: made folders and files take the umask's rights: %s" % (mask, sorted(map(oct, modes))))
finally:
    shutil.rmtree(work, ignore_errors=True)

print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
