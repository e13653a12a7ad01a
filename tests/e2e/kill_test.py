#!/usr/bin/env python3
"""A run killed (SIGKILL of the Wine process, as TerminateProcess or a power cut ends it) at several
moments, then the next run: the real installer updates an installed package (600 small layouts in
3 folders and two large entries over their old files, one new layout whose registry value held
other data before). Each kill is set off by a line of the run's log and the stage it reached is
read back from the log (and from the files: some new, some old means it came while the files
were put in place). Then:
- killed before the files are put in place: every old file is still whole at its name;
- the next run (another package, into another folder) puts the killed run right: the destination
  holds the old set or the new set, whole, with no staging folder or kept file left; the
  AutoInstall values and the package records are as before the killed run or as after a full
  run, the same side as the files; no journal is left open;
- the killed package installed again completes.

usage: kill_test.py STUB FAKEHOST WINE   (WINE: the loader that runs a Windows program)"""
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_sandbox import AUTOINSTALL_KEY, PACKAGES_KEY, Sandbox, files_of, strays, tree  # noqa: E402

box = Sandbox("kvkill", *sys.argv[1:4])
FOLDERS = ["set0", "set1", "set2"]
rng = random.Random(19)


def content(version):
    """The package's entries in one version: layouts first, a large entry in the middle, one at the end."""
    entries = [("%s\\L%03d.kbl" % (FOLDERS[i % 3], i), rng.randbytes(rng.randint(200, 4000)) + version) for i in range(600)]
    large = lambda name: (name, rng.randbytes(16 * 1024 * 1024) + version)
    return entries[:300] + [large("big1.png")] + entries[300:] + [large("big2.png")]


OLD = content(b"old")
NEW = content(b"new") + [("extra.kbl", b"new layout")]
SEEDED = [("extra.kbl", "data of another program")]  # what the new layout's value held before


def lay_out():
    box.lay_out(SEEDED)
    for d in FOLDERS:
        os.makedirs(box.at("data", d))
    os.makedirs(box.at("other"))


def registry_view(keys):
    """The AutoInstall values and the package records, without the other package's."""
    auto = {n: v for n, v in keys.get(AUTOINSTALL_KEY, {}).items() if n != "other.kbl"}
    records = {i: r for i, r in box.package_records(keys).items() if "other" not in r.get("Destination", "")}
    return auto, records


def last_stage(log_path):
    """How far a run got, from the last line of its log that tells a stage."""
    try:
        with open(log_path, "rb") as f:
            lines = f.read().decode("utf-8", "replace").splitlines()
    except FileNotFoundError:
        return "not started"
    stage = "not started"
    for line in lines:
        for words, name in [("Installation started", "starting"), ("Entry ", "staging"), ("Payload read", "checked"),
                            ("Package id:", "putting in place"), ("files put in place", "placed"),
                            ("Registered ", "registering"), ("Package recorded", "finishing"), ("Completed:", "completed")]:
            if words in line:
                stage = name
    return stage


def kill_when(package_win, log_name, line_part, delay, *args):
    """Starts the package (logging to C:\\kvkill\\log_name) and kills it delay seconds after its log
    shows a line containing line_part; gives the stage the run had reached."""
    log_path = box.at(log_name)
    if os.path.exists(log_path):
        os.remove(log_path)
    proc = box.start(package_win, "/Log=" + box.win(log_name), *args)
    deadline = time.monotonic() + 120
    seen = False
    while proc.poll() is None and time.monotonic() < deadline and not seen:
        try:
            with open(log_path, "rb") as f:
                seen = line_part.encode() in f.read()
        except FileNotFoundError:
            pass
        if not seen:
            time.sleep(0.001)
    if seen and delay:
        time.sleep(delay)
    proc.kill()
    proc.wait()
    size = os.path.getsize(log_path) if os.path.exists(log_path) else 0
    time.sleep(0.3)
    after = os.path.getsize(log_path) if os.path.exists(log_path) else 0
    box.check(size == after, "the killed run writes nothing more")
    return last_stage(log_path)


# What a full run of the new package leaves in the registry, for comparison.
lay_out()
old_pkg = box.package("old.exe", OLD)
new_pkg = box.package("new.exe", NEW)
other_pkg = box.package("other.exe", [("other.kbl", b"other")])
box.check(box.run(old_pkg) == 0, "the old package installs")
before = registry_view(box.registry())
box.check(before[0].get("extra.kbl") == '"data of another program"', "the seeded value is there before the update")
box.check(box.run(new_pkg) == 0, "the new package installs over it")
after = registry_view(box.registry())
box.check(tree(box.at("data")) == files_of(NEW), "a full update puts every new file in place")
box.check(before != after, "a full update changes the registry")

moments = [
    ("as the package is opened", "Package: ", 0),
    ("while the layouts are staged", "Entry set2\\L008.kbl", 0),
    ("while the first large entry is staged", "Entry set2\\L299.kbl", 0),
    ("while the second large entry is staged", "Entry set2\\L599.kbl", 0),
    ("once the payload is checked", "Payload read", 0),
    ("while the files are put in place", "Package id:", 0.005),
    ("while the files are put in place, later", "Package id:", 0.03),
    ("while the files are put in place, later still", "Package id:", 0.1),
    ("once the files are in place", "files put in place", 0),
    ("while the layouts are registered", "Registered set0\\L000.kbl", 0),
    ("once the package is recorded", "Package recorded", 0),
    # The next run killed in turn while it puts the first one right: the run after it finishes the job.
    ("while the files are put in place, and the next run while it undoes that", "Package id:", 0.05, 0.02),
    ("once the package is recorded, and the next run while it finishes that", "Package recorded", 0, 0.02),
]
reached = set()
mixes = 0
for label, line_part, delay, *recovery_killed in moments:
    lay_out()
    if not box.check(box.run(old_pkg) == 0, "%s: the old package installs" % label):
        continue
    stage = kill_when(new_pkg, "killed.log", line_part, delay)
    # How many final names held their new file at the kill: between none and all, the kill came
    # in the middle of putting the files in place.
    found = tree(box.at("data"))
    placed = sum(found.get(k) == v for k, v in files_of(NEW).items() if v[0] == "file")
    if 0 < placed < len(NEW):
        stage = "putting in place, %d of %d placed" % (placed, len(NEW))
        mixes += 1
    reached.add(stage.split(",")[0])
    label += " (killed at stage %s)" % stage
    if stage in ("starting", "staging", "checked"):
        box.check(tree(box.at("data")) == {**files_of(OLD), **{k: v for k, v in tree(box.at("data")).items() if "~kvpak-" in k}},
                  "%s: every old file is whole at its name" % label)

    # Any later run puts the killed one right first: here another package into another folder.
    to_other = "/path=" + box.win("other", "")
    if recovery_killed:
        kill_when(other_pkg, "killed-next.log", "Installation started", recovery_killed[0], to_other)
        with open(box.at("killed-next.log"), "rb") as f:
            label += "; the next run killed %s it had put that right" % ("after" if b"Interrupted run" in f.read() else "before")
    code = box.run(other_pkg, to_other, "/Log=" + box.win("recovery.log"))
    box.check(code == 0, "%s: the next run completes (exit %d)" % (label, code))
    told = False
    for log_name in ("killed-next.log", "recovery.log"):
        if os.path.exists(box.at(log_name)):
            with open(box.at(log_name), "rb") as f:
                told |= b"Interrupted run" in f.read()
    box.check(told or stage in ("not started", "starting", "completed"), "%s: the next run tells of the interrupted run" % label)
    files = tree(box.at("data"))
    box.check(strays(box.at("data")) + strays(box.at("other")) == [], "%s: no staging folder or kept file is left" % label)
    side = "old" if files == files_of(OLD) else "new" if files == files_of(NEW) else None
    box.check(side is not None, "%s: the destination holds one whole set (%s)" % (label, side or "a mix"))
    keys = box.registry()
    view = registry_view(keys)
    box.check(view == (before if side == "old" else after),
              "%s: AutoInstall and the package records match the files (%s)" % (label, side))
    box.check(box.open_journals(keys) == [], "%s: no run's journal is left" % label)

    code = box.run(new_pkg)
    box.check(code == 0 and tree(box.at("data")) == files_of(NEW) and registry_view(box.registry()) == after,
              "%s: the package installed again completes (exit %d)" % (label, code))

# The kills must have landed where they were meant to, or the checks above prove little.
for stage in ("staging", "putting in place", "registering"):
    box.check(stage in reached, "a kill landed at stage %s (reached: %s)" % (stage, ", ".join(sorted(reached))))
box.check(mixes > 0, "a kill left old and new files mixed at their names (%d times)" % mixes)

# The package taken off again (/Uninstall), killed while it looks at its files, while they go and
# after: the next run puts it right, and the destination holds the package whole or nothing of it,
# the registry on the same side.
lay_out()
box.run(old_pkg)
installed_view = registry_view(box.registry())
removed_files = {d: ("dir",) for d in FOLDERS}
removal_moments = [
    ("while its files are compared", "Entry set2\\L008.kbl", 0),
    ("while its files go", "Package id:", 0.005),
    ("while its files go, later", "Package id:", 0.03),
    ("once its files are gone", "files removed", 0),
    ("while its layouts are unregistered", "Unregistered set0\\L000.kbl", 0),
    ("while it finishes", "Package record removed", 0.01),
    ("once it has completed", "Completed:", 0),
]
removal_sides = set()
for label, line_part, delay in removal_moments:
    lay_out()
    if not box.check(box.run(old_pkg) == 0, "removal %s: the package installs" % label):
        continue
    stage = kill_when(old_pkg, "killed.log", line_part, delay, "/Uninstall")
    label = "removal killed %s (log: %s)" % (label, stage)
    code = box.run(other_pkg, "/path=" + box.win("other", ""), "/Log=" + box.win("recovery.log"))
    box.check(code == 0, "%s: the next run completes (exit %d)" % (label, code))
    files = tree(box.at("data"))
    side = "installed" if files == files_of(OLD) else "removed" if files == removed_files else None
    box.check(side is not None, "%s: the destination holds the package whole or nothing of it (%s)" % (label, side or "a mix"))
    removal_sides.add(side)
    box.check(strays(box.at("data")) == [], "%s: no staging folder or kept file is left" % label)
    keys = box.registry()
    box.check(registry_view(keys) == (installed_view if side == "installed" else ({"extra.kbl": '"data of another program"'}, {})),
              "%s: AutoInstall and the package records match the files (%s)" % (label, side))
    box.check(box.open_journals(keys) == [], "%s: no run's journal is left" % label)
box.check(removal_sides == {"installed", "removed"}, "removal kills landed on both sides (%s)" % removal_sides)

box.remove()
print("%d failure(s)" % len(box.failures))
sys.exit(1 if box.failures else 0)
