#!/usr/bin/env python3
"""A standard user who can write in the destination works against a run of the real installer:
- swaps final names between a plain file and a link to a file outside, in a loop, while a package
  of 3,000 entries is staged and put in place, over many runs: nothing outside is moved, changed
  or deleted, and each run ends whole (every new file in place, or none) with no stray left;
- renames the destination, or a folder an entry goes through, with MoveFileW from another Windows
  program while a large entry is staged: refused, and the run completes;
- plants names like the staging folders' (folders, files, a link to a folder outside) before the
  run: the run completes and leaves them as they were.

usage: attack_test.py STUB FAKEHOST WINE   (WINE: the loader that runs a Windows program)"""
import os
import random
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_sandbox import Sandbox, files_of, strays, tree  # noqa: E402

box = Sandbox("kvattack", *sys.argv[1:4])
rng = random.Random(19)


def lay_out(folders=("sub",)):
    box.lay_out()
    for d in folders:
        os.makedirs(box.at("data", d))
    os.makedirs(box.at("outside"))
    os.makedirs(box.at("swap"))


def outside_state():
    """The outside folder's files with their identities: a file moved away and back shows too."""
    state = {}
    for rel, item in tree(box.at("outside")).items():
        st = os.lstat(box.at("outside", rel))
        state[rel] = item + (st.st_ino,)
    return state


# ---- Swap race at final names ---------------------------------------------------------------
SWAPPED = ["L%04d.kbl" % i for i in (5, 700, 1500, 2300, 2999)]
entries = [("L%04d.kbl" % i, rng.randbytes(rng.randint(100, 1200))) for i in range(3000)]
swap_pkg = box.package("swap.exe", entries)


def swapper(stop, log, after, names):
    """Puts a link to an outside file and a plain file at each swapped name in turn, each by one
    atomic rename, until told to stop; begins once the run's log has a line with after (None: at
    once)."""
    while after is not None and not stop.is_set():
        if os.path.exists(log) and after in open(log, "rb").read():
            break
        time.sleep(0.001)
    n = 0
    while not stop.is_set():
        for name in names:
            temporary = box.at("swap", "%s.%d" % (name, n))
            if n % 2:
                os.symlink(box.at("outside", name), temporary)
            else:
                with open(temporary, "wb") as f:
                    f.write(b"plain %d" % n)
            try:
                os.replace(temporary, box.at("data", name))
            except OSError:
                os.remove(temporary)
        n += 1


# Half the runs swap from the start (the names are judged as they are staged), half once the payload
# is read (every name was judged a plain file; the swaps come while the files are put in place, at
# one name, early or late in the order, so that more or fewer files are put back).
outcomes = []
reached_commit = 0
for run in range(10):
    after = None if run % 2 else b"Payload read"
    names = SWAPPED if after is None else [SWAPPED[run // 2]]
    lay_out(())
    for name, data in entries:
        with open(box.at("data", name), "wb") as f:
            f.write(b"old " + data)
    for name in SWAPPED:
        with open(box.at("outside", name), "wb") as f:
            f.write(b"outside " + name.encode())
    before = outside_state()
    stop = threading.Event()
    log = box.at("swap.log")
    if os.path.exists(log):
        os.remove(log)
    loop = threading.Thread(target=swapper, args=(stop, log, after, names))
    loop.start()
    try:
        code = box.run(swap_pkg, "/Log=" + box.win("swap.log"))
    finally:
        stop.set()
        loop.join()
    with open(log, "rb") as f:
        failed = [line for line in f.read().decode("utf-8", "replace").splitlines() if "failed" in line]
    outcomes.append((code, failed[0].split(" ", 2)[2][:60] if failed else ""))
    if after is not None:
        reached_commit += any(line.split(" ", 3)[2] == "Putting" for line in failed) or code == 0
    label = "swap race, run %d, %s (exit %d)" % (run + 1, "from the start" if after is None else "at %s while putting in place" % names[0], code)
    box.check(outside_state() == before, "%s: nothing outside moved, changed or deleted" % label)
    box.check(strays(box.at("data")) == [], "%s: no staging folder or kept file is left" % label)
    # The swapped names end as the attacker left them or as the run wrote them; every other name
    # is all new (a completed run) or all old (a refused one).
    found = {k: v for k, v in tree(box.at("data")).items() if k not in SWAPPED}
    rest = [(n, d) for n, d in entries if n not in SWAPPED]
    want = files_of(rest) if code == 0 else files_of([(n, b"old " + d) for n, d in rest])
    box.check(code in (0, 67) and found == want, "%s: the run ended whole" % label)
print("swap race outcomes:\n  " + "\n  ".join("%d %s" % o for o in outcomes), flush=True)
box.check(reached_commit > 0, "swap race: %d run(s) met the swaps while putting the files in place" % reached_commit)


# ---- Renaming held folders during the run -----------------------------------------------------
def move(source, target):
    """MoveFileW by another Windows program (cmd's move)."""
    return subprocess.run(box.wine + ["cmd", "/c", "move", source, target], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=60).returncode


big = [("sub\\a.kbl", b"a"), ("b.kbl", b"b"), ("big.png", rng.randbytes(32 * 1024 * 1024)), ("sub\\c.kbl", b"c")]
big_pkg = box.package("big.exe", big)
for label, folder, moved in [("the destination", ("data",), ("moved",)), ("a folder on the way", ("data", "sub"), ("data", "moved"))]:
    lay_out()
    log = box.at("run.log")
    proc = box.start(big_pkg, "/Log=" + box.win("run.log"))
    deadline = time.monotonic() + 120
    while proc.poll() is None and time.monotonic() < deadline:
        if os.path.exists(log) and b"Entry b.kbl" in open(log, "rb").read():
            break
        time.sleep(0.005)
    # The run is stopped while it stages a large entry, holding its folders, so that the move
    # surely comes while the run is at work, however slow the machine.
    proc.send_signal(signal.SIGSTOP)
    try:
        move(box.win(*folder), box.win(*moved))
        with open(log, "rb") as f:
            still_staging = b"Payload read" not in f.read()
    finally:
        proc.send_signal(signal.SIGCONT)
    code = proc.wait(timeout=300)
    box.check(still_staging, "renaming %s: the move was tried while the run held it" % label)
    box.check(os.path.isdir(box.at(*folder)) and not os.path.exists(box.at(*moved)), "renaming %s: refused" % label)
    box.check(code == 0 and tree(box.at("data")) == files_of(big), "renaming %s: the run completes (exit %d)" % (label, code))
    box.check(move(box.win(*folder), box.win(*moved)) == 0 and os.path.isdir(box.at(*moved)),
              "renaming %s: allowed once the run has ended" % label)


# ---- Names planted like the staging folders' ----------------------------------------------------
small = [("a.kbl", b"new a"), ("sub\\b.kbl", b"new b"), ("sub\\deep\\c.kbl", b"new c")]
small_pkg = box.package("small.exe", small)
lay_out(("sub", os.path.join("sub", "deep")))
os.makedirs(box.at("outside", "victim"))
with open(box.at("outside", "victim", "v.txt"), "wb") as f:
    f.write(b"victim")
planted = []
for folder in ("data", os.path.join("data", "sub"), os.path.join("data", "sub", "deep")):
    for i in range(40):
        token = "%08x" % rng.getrandbits(32)
        os.makedirs(box.at(folder, "~kvpak-" + token))
        with open(box.at(folder, "~kvpak-" + token, "0.old"), "wb") as f:
            f.write(b"planted")
        with open(box.at(folder, "~kvpak-%d-%d.tmp" % (i * 4, i)), "wb") as f:
            f.write(b"planted")
    os.symlink(box.at("outside", "victim"), box.at(folder, "~kvpak-%08x" % rng.getrandbits(32)))
before_data, before_outside = tree(box.at("data")), tree(box.at("outside"))
for attempt in range(2):  # the second run goes over the files the first one put in place
    code = box.run(small_pkg)
    box.check(code == 0, "planted staging names, run %d: the run completes (exit %d)" % (attempt + 1, code))
    found = tree(box.at("data"))
    box.check(found == {**before_data, **files_of(small)}, "planted staging names, run %d: the files are in place, "
              "the planted names as they were, nothing else" % (attempt + 1))
    box.check(tree(box.at("outside")) == before_outside, "planted staging names, run %d: nothing outside changed" % (attempt + 1))

box.remove()
print("%d failure(s)" % len(box.failures))
sys.exit(1 if box.failures else 0)
