#!/usr/bin/env python3
"""Mutated packages against the package builder: bytes of valid packages (stored and compressed)
are changed, cut, inserted and appended a fixed number of times with a fixed seed. Whenever
`kvpak extract` succeeds, `kvpak verify` must accept the same package and the files must be the
packed ones; whenever it fails, it must fail as kvpak refuses (exit code 1 and a "kvpak:" message,
never a signal or another code) and the folder it was given must not be left behind.

usage: kvpak_mutation_test.py KVPAK [RUNS]   (RUNS mutants per package, 150 by default)"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kvpak_fixtures  # noqa: E402 (the stand-in for the installer)

KVPAK = sys.argv[1]
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 150
MARKER = b"KAVINTO_EXEPAK_STARTDATA".lower()


FAILURE = 1  # kvpak's exit code for a package it refuses


def kvpak(*args):
    return invoke(*args).returncode


def invoke(*args):
    return subprocess.run([KVPAK, *args], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)


def refusal_problem(done):
    """Why a failed run is not a refusal, or None: a crash (a negative code is a signal), another
    code, or no message of kvpak's own."""
    if done.returncode != FAILURE:
        return "ended with %d instead of %d" % (done.returncode, FAILURE)
    errors = done.stderr.decode("utf-8", "replace")
    if not any(line.startswith("kvpak: ") and not line.startswith("kvpak: warning:") for line in errors.splitlines()):
        return "said no kvpak: error (%r)" % errors[-200:]
    return None


def tree(folder):
    found = {}
    for here, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(here, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def mutate(rng, data, start):
    """One change, mostly at or after start (the payload), and what it was. Changes to the stub
    leave packages that still install."""
    at = rng.randrange(0 if rng.random() < 0.2 else start, len(data))
    kind = rng.choice(["flip", "set", "cut", "insert", "drop", "append", "flip-header"])
    if kind == "flip":
        return data[:at] + bytes([data[at] ^ (1 << rng.randrange(8))]) + data[at + 1:], "flip at %d" % at
    if kind == "set":
        return data[:at] + bytes([rng.randrange(256)]) + data[at + 1:], "set at %d" % at
    if kind == "cut":
        return data[:at], "cut at %d" % at
    if kind == "insert":
        return data[:at] + bytes([rng.randrange(256)]) + data[at:], "insert at %d" % at
    if kind == "drop":
        return data[:at] + data[at + 1:], "drop at %d" % at
    if kind == "append":
        return data + bytes(rng.randrange(256) for _ in range(rng.randrange(1, 9))), "append"
    # The content's first bytes: the header's lengths, the count, the first name and size.
    at = start + rng.randrange(min(48, len(data) - start))
    return data[:at] + bytes([data[at] ^ (1 << rng.randrange(8))]) + data[at + 1:], "flip near the start at %d" % at


def main():
    work = tempfile.mkdtemp()
    failures = []
    counts = {"extracted": 0, "refused": 0}
    try:
        os.chdir(work)
        src = os.path.join(work, "src")
        os.makedirs(os.path.join(src, "Pictures"))
        rng = random.Random(20261216)
        for name, size in [("Azerty.kbl", 300), ("Pictures/key.bmp", 5000), ("empty.kbl", 0), ("Qwertz.kbl", 40)]:
            with open(os.path.join(src, name), "wb") as f:
                f.write(bytes(rng.choice(b"key shift altgr\r\n0123") for _ in range(size)))
        stub = kvpak_fixtures.stub() + bytes(rng.randrange(256) for _ in range(2000)).replace(b"k", b"K") + bytes(64)
        with open("stub.exe", "wb") as f:
            f.write(stub)
        with open("welcome.txt", "w") as f:
            f.write("Welcome\n")
        packed = tree(src)
        for level in ("0", "9"):
            package = "p%s.exe" % level
            if kvpak("build", "-o", package, "--stub", "stub.exe", "--requires", "4", "--welcome-file", "welcome.txt",
                     "--level", level, "--root", src, src) != 0:
                failures.append("the level %s package could not be built" % level)
                continue
            with open(package, "rb") as f:
                original = f.read()
            start = original.index(MARKER) + len(MARKER)
            for run in range(RUNS):
                mutant, what = mutate(rng, original, start)
                with open("m.exe", "wb") as f:
                    f.write(mutant)
                out = os.path.join(work, "out")
                shutil.rmtree(out, ignore_errors=True)
                label = "level %s, mutant %d (%s)" % (level, run, what)
                done = invoke("extract", "m.exe", out)
                if done.returncode == 0:
                    counts["extracted"] += 1
                    if kvpak("verify", "m.exe") != 0:
                        failures.append(label + ": extract succeeded but verify refuses the package")
                    if tree(out) != packed:
                        failures.append(label + ": extract succeeded with other files")
                else:
                    counts["refused"] += 1
                    problem = refusal_problem(done)
                    if problem:
                        failures.append(label + ": extract failed but not as a refusal: " + problem)
                    if os.path.exists(out):
                        failures.append(label + ": a failed extract left %s" % sorted(tree(out)))
    finally:
        os.chdir("/")
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAIL: " + failure)
    print("%d mutants extracted, %d refused; %d failure(s)" % (counts["extracted"], counts["refused"], len(failures)))
    # Both outcomes must occur, or the mutations test nothing.
    if counts["extracted"] == 0 or counts["refused"] == 0:
        print("FAIL: the mutations never reached one of the outcomes")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
