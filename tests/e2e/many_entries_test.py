#!/usr/bin/env python3
"""20,000 entries in one folder, end to end on the real installer (more entries than a process may
hold files open): the run completes, every file holds its own content, every layout is
registered, and no staging folder is left. Then the same package over them, so that every file is
replaced. How long it takes is a benchmark's business (bench/), not this test's.

usage: many_entries_test.py STUB FAKEHOST WINE   (WINE: the loader that runs a Windows program)"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_sandbox import AUTOINSTALL_KEY, Sandbox, files_of, strays, tree  # noqa: E402

box = Sandbox("kvmany", *sys.argv[1:4])
COUNT = 20000
entries = [("L%05d.%s" % (i, "kbl" if i % 2 else "png"), b"entry %d " % i * (1 + i % 7)) for i in range(COUNT)]
package = box.package("many.exe", entries)
box.lay_out()
for label in ("into an empty folder", "over the same files"):
    code = box.run(package, timeout=900)
    box.check(code == 0, "%d entries %s: the run completes (exit %d)" % (COUNT, label, code))
    box.check(tree(box.at("data")) == files_of(entries), "%d entries %s: every file holds its own content" % (COUNT, label))
    box.check(strays(box.at("data")) == [], "%d entries %s: no staging folder is left" % (COUNT, label))
registered = set(box.registry().get(AUTOINSTALL_KEY, {}))
box.check(registered == {n for n, _ in entries if n.endswith(".kbl")}, "%d entries: every layout is registered" % COUNT)
box.remove()
print("%d failure(s)" % len(box.failures))
sys.exit(1 if box.failures else 0)
