#!/usr/bin/env python3
"""Runs every benchmark figure, interleaved A B A B, and writes results.json and results.png.
Called by script/bench with Wine's environment set (KV_WINE, WINEPREFIX) and a host laid out."""
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

import chart

NATIVE, WIN, OUT = sys.argv[1:4]
PAIRS = int(os.environ.get("KV_BENCH_PAIRS", "7"))
WINE = os.environ["KV_WINE"]
CORPUS = os.path.join(OUT, "corpus")
WORK = os.path.join(OUT, "work")
DRIVE_C = os.path.join(os.environ["WINEPREFIX"], "drive_c")
# The deployment log that the installer and the floor program write their stage times to.
LOG_WIN = "C:\\kvbench\\stages.log"
LOG = os.path.join(DRIVE_C, "kvbench", "stages.log")
STAGE_TIMES = "Stage times (ms):"
SHIPPED_STUB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dist", "KVPak.exe")
CORPORA = ["layouts", "big", "random"]
# KV_BENCH_ONLY=update,many runs only the groups named: corpora (figures 1, 1b, 2, 5, 6 on the
# three corpora), small6, startup, memory, update, many. Unset: every figure.
ONLY = set(filter(None, os.environ.get("KV_BENCH_ONLY", "").split(",")))
MB = 1024 * 1024
KB = 1024
rows, notes = [], []


def run(cmd, stdout=subprocess.DEVNULL, env=None):
    start = time.perf_counter()
    rc = subprocess.run(cmd, stdout=stdout, stderr=subprocess.DEVNULL, env=env).returncode
    elapsed = (time.perf_counter() - start) * 1000
    if rc != 0:
        raise RuntimeError("exit code %d: %s" % (rc, " ".join(cmd)))
    return elapsed


def stage_times(path):
    """The stage times on the last line of a log that has them: "... Stage times (ms): locate=1.234
    header=5.678 extract=123.456 register=7.890" gives {"locate": 1.234, ...}; {} for none."""
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except FileNotFoundError:
        return {}
    text = raw.decode("utf-16") if raw.startswith(b"\xff\xfe") else raw.decode("latin-1")
    lines = [line for line in text.splitlines() if STAGE_TIMES in line]
    times = {}
    for field in lines[-1].split(STAGE_TIMES, 1)[1].split() if lines else []:
        name, _, ms = field.partition("=")
        try:
            times[name] = float(ms)
        except ValueError:
            pass
    return times


def timed(cmd, stdout=subprocess.DEVNULL):
    """Whole-process ms and the stage times the program wrote to its log (/Log=), if any."""
    if os.path.exists(LOG):
        os.remove(LOG)
    whole = run(cmd + ["/Log=" + LOG_WIN], stdout)
    return whole, stage_times(LOG)


def paired(a, b):
    """Runs a() and b() interleaved PAIRS times; each returns ms, or None when it has no figure.
    Gives the medians and the median of the paired ratios (None where a side had no figure)."""
    a(), b()  # warm-up pair: caches and Wine's server
    ta, tb = [], []
    for _ in range(PAIRS):
        ta.append(a())
        tb.append(b())
    if None in ta or None in tb:
        known = lambda t: statistics.median(t) if None not in t else None
        return known(ta), known(tb), None
    return statistics.median(ta), statistics.median(tb), statistics.median(x / y for x, y in zip(ta, tb))


def figure(name, ours, ref, ratio, target, met, unit="ms"):
    """One row; a figure that could not be measured (None) shows as n/a and counts as neither."""
    shown = lambda v, fmt: fmt % v if v is not None else "n/a"
    if ratio is None:
        met = None
    rows.append({"figure": name, "ours": ours if ours is None else round(ours, 2),
                 "reference": ref if ref is None else round(ref, 2), "ratio": ratio if ratio is None else round(ratio, 3),
                 "target": target, "met": met, "unit": unit})
    print("%-34s %10s %10s %8s  %-8s %s" % (name, shown(ours, "%.1f"), shown(ref, "%.1f"), shown(ratio, "%.3f"), target,
                                            "n/a" if met is None else "yes" if met else "NO"), flush=True)


def win_dir(name):
    """A fresh destination C:\\kvbench\\NAME with the corpus's subfolders (the installer makes none)."""
    unix = os.path.join(DRIVE_C, "kvbench", name)
    shutil.rmtree(unix, ignore_errors=True)
    os.makedirs(unix)
    return unix, "C:\\kvbench\\%s\\" % name


def prepare(corpus_root, dest_unix):
    for d, subdirs, _ in os.walk(corpus_root):
        for s in subdirs:
            os.makedirs(os.path.join(dest_unix, os.path.relpath(os.path.join(d, s), corpus_root)), exist_ok=True)


def kvpak_build(pkg, root, files, level=9):
    return run([os.path.join(NATIVE, "builder", "kvpak"), "build", "-o", pkg, "--stub", os.path.join(WIN, "app", "KVPak.exe"),
                "--requires", "4", "--welcome-file", os.path.join(WORK, "welcome.txt"), "--level", str(level), "--root", root] + files)


def install(pkg, corpus_root, stages):
    """A silent install into a fresh folder: whole-process ms and the installer's stage times ({} if
    its log has none)."""
    unix, win = win_dir("ours")
    prepare(corpus_root, unix)
    whole, inner = timed([WINE, pkg, "/Silent", "/PrepareOnly", "/path=" + win])
    if inner:
        stages.append(inner)
    return whole, inner


def floor_run(floor, pkg, corpus_root):
    unix, win = win_dir("floor")
    prepare(corpus_root, unix)
    return timed([WINE, floor, pkg, win])


def nsis_package(name, root):
    script = os.path.join(WORK, name + ".nsi")
    exe = os.path.join(WORK, name + "-nsis.exe")
    with open(script, "w") as f:
        f.write('Unicode true\nTarget amd64-unicode\nSetCompressor zlib\nOutFile "%s"\nInstallDir "C:\\kvbench\\nsis"\n'
                'SilentInstall silent\nRequestExecutionLevel admin\nSection\nSetOutPath $INSTDIR\nFile /r "%s/*"\nSectionEnd\n'
                % (exe, os.path.abspath(root)))
    subprocess.run(["makensis", "-V1", script], check=True, stdout=subprocess.DEVNULL)
    return exe


def nsis_zlib_stub():
    """Debian's NSIS stub for zlib-compressed 32-bit ANSI installers, or None without nsis."""
    out = subprocess.run(["dpkg", "-L", "nsis-common"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    stubs = [p for p in out.stdout.splitlines() if p.endswith("/Stubs/zlib-x86-ansi")]
    return stubs[0] if stubs else None


def rss_kb(cmd):
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(out.stderr.strip().splitlines()[-1])


def wanted(group):
    return not ONLY or group in ONLY


def changed_copy(root, to):
    """The corpus with every file's content changed (every 4,096th byte from the first), sizes kept:
    a real update of each file."""
    shutil.rmtree(to, ignore_errors=True)
    for d, _, files in os.walk(root):
        out = os.path.join(to, os.path.relpath(d, root))
        os.makedirs(out, exist_ok=True)
        for name in files:
            with open(os.path.join(d, name), "rb") as f:
                data = bytearray(f.read())
            for i in range(0, len(data), 4096):
                data[i] ^= 0x5A
            with open(os.path.join(out, name), "wb") as f:
                f.write(data)


def update_figures(floor):
    """300 small files and three large ones, whole processes against the floor program, which
    writes every file whatever stands there: a fresh install; the same package again (each run
    goes over the files of the run before it; the warm-up pair lays them out), where the installer
    leaves every file alone; and a real update, the package and one with every file changed
    installed in turn over each other, so that every file is replaced."""
    root = os.path.join(CORPUS, "update")
    pkg = os.path.join(WORK, "update.exe")
    kvpak_build(pkg, root, [root])
    w = paired(lambda: install(pkg, root, [])[0], lambda: floor_run(floor, pkg, root)[0])
    figure("1b install/floor, whole update", *w, "<=1.1", w[2] <= 1.1)
    _, ours = win_dir("ours-update")
    _, theirs = win_dir("floor-update")
    u = paired(lambda: timed([WINE, pkg, "/Silent", "/PrepareOnly", "/path=" + ours])[0],
               lambda: timed([WINE, floor, pkg, theirs])[0])
    figure("8 same package again/floor", *u, "<=0.8", u[2] <= 0.8)
    changed = os.path.join(WORK, "update-changed")
    changed_copy(root, changed)
    pkg2 = os.path.join(WORK, "update-changed.exe")
    kvpak_build(pkg2, changed, [changed])
    turns = {"ours": 0, "floor": 0}
    def alternate(side, cmd):
        turns[side] += 1
        return timed(cmd([pkg, pkg2][turns[side] % 2]))[0]
    r = paired(lambda: alternate("ours", lambda p: [WINE, p, "/Silent", "/PrepareOnly", "/path=" + ours]),
               lambda: alternate("floor", lambda p: [WINE, floor, p, theirs]))
    figure("8b real update/floor", *r, "<=1.3", r[2] <= 1.3)
    shutil.rmtree(changed)
    for p in (pkg, pkg2):
        os.remove(p)


def many_figures(floor):
    """20,000 small files in one folder, a fresh install as a whole process: against the floor
    program (no target: measured) and against a silent NSIS installer of the same files."""
    root = os.path.join(CORPUS, "many")
    pkg = os.path.join(WORK, "many.exe")
    kvpak_build(pkg, root, [root])
    m = paired(lambda: install(pkg, root, [])[0], lambda: floor_run(floor, pkg, root)[0])
    figure("9 many entries/floor, whole", *m, "measured", None)
    nsis = nsis_package("many", root)
    def nsis_run():
        win_dir("nsis")
        return run([WINE, nsis, "/S", "/D=C:\\kvbench\\nsis"])
    p = paired(lambda: install(pkg, root, [])[0], nsis_run)
    figure("9 many entries/NSIS", *p, "<=1.0", p[2] is not None and p[2] <= 1.0)


def main():
    os.makedirs(WORK, exist_ok=True)
    open(os.path.join(WORK, "welcome.txt"), "w").close()
    floor = os.path.join(WIN, "bench", "kvfloor.exe")
    floor_windowed = os.path.join(WIN, "bench", "kvfloorw.exe")
    stage_log = {}
    print("%-34s %10s %10s %8s  %-8s %s" % ("figure", "ours", "reference", "ratio", "target", "met"))
    # 7. The shipped stub's size against the stub NSIS builds its zlib installers on.
    nsis_stub = nsis_zlib_stub()
    ours = os.path.getsize(SHIPPED_STUB) / KB if os.path.exists(SHIPPED_STUB) else None
    ref = os.path.getsize(nsis_stub) / KB if nsis_stub else None
    figure("7 stub/NSIS zlib stub (KB)", ours, ref, ours / ref if ours and ref else None, "200 KB",
           ours is not None and ours <= 200, "KB")
    for c in CORPORA if wanted("corpora") else []:
        root = os.path.join(CORPUS, c)
        pkg = os.path.join(WORK, c + ".exe")
        content = os.path.join(CORPUS, c + ".content")
        stream = os.path.join(WORK, c + ".zz")
        # 5. Building: kvpak build against pigz -9 -z on the same content.
        b_ours, b_ref, b_ratio = paired(lambda: kvpak_build(pkg, root, [root]),
                                        lambda: run(["sh", "-c", 'pigz -9 -z -c "$0" > "$1"', content, stream]))
        figure("5 build %s" % c, b_ours, b_ref, b_ratio, "<=0.5", b_ratio <= 0.5)
        # 5b. What it compresses to: the package's zlib stream (after the stub and the marker)
        # against pigz's zlib stream of the same content.
        ours = os.path.getsize(pkg) - os.path.getsize(os.path.join(WIN, "app", "KVPak.exe")) - len(b"kavinto_exepak_startdata")
        ref = os.path.getsize(stream)
        figure("5b size %s (MB)" % c, ours / MB, ref / MB, ours / ref, "<=1.01", ours / ref <= 1.01, "MB")
        # 6. Reading natively: kvpak verify / extract against pigz -dz.
        v = paired(lambda: run([os.path.join(NATIVE, "builder", "kvpak"), "verify", pkg]),
                   lambda: run(["sh", "-c", 'pigz -dz -c "$0" > /dev/null', stream]))
        figure("6 verify %s" % c, *v, "<=1.2", v[2] <= 1.2)
        out_dir = os.path.join(WORK, "extract")
        def extract():
            shutil.rmtree(out_dir, ignore_errors=True)
            return run([os.path.join(NATIVE, "builder", "kvpak"), "extract", pkg, out_dir])
        x = paired(extract, lambda: run(["sh", "-c", 'pigz -dz -c "$0" > "$1"', stream, os.path.join(WORK, "pigz.out")]))
        figure("6 extract %s" % c, *x, "<=1.2", x[2] <= 1.2)
        # 1. The floor: the installer's own extraction time against the zlib inflate program's.
        stages = stage_log.setdefault(c, [])
        f = paired(lambda: install(pkg, root, stages)[1].get("extract"),
                   lambda: floor_run(floor, pkg, root)[1].get("extract"))
        figure("1 extract/floor %s" % c, *f, "<=1.1", f[2] is not None and f[2] <= 1.1)
        # 1b. What an administrator waits for: the silent install and the floor program as whole
        # processes (start-up, checks and registration included).
        # The random corpus does not compress: the floor only copies it, the installer also hashes it.
        limit = 1.6 if c == "random" else 1.1
        w = paired(lambda: install(pkg, root, stages)[0], lambda: floor_run(floor, pkg, root)[0])
        figure("1b install/floor, whole %s" % c, *w, "<=%g" % limit, w[2] <= limit)
        # 2. The peer: a silent NSIS installer of the same files, whole process against whole process.
        nsis = nsis_package(c, root)
        def nsis_run():
            win_dir("nsis")
            return run([WINE, nsis, "/S", "/D=C:\\kvbench\\nsis"])
        p = paired(lambda: install(pkg, root, stages)[0], nsis_run)
        figure("2 install/NSIS %s" % c, *p, "<=0.9", p[2] <= 0.9)

    if wanted("update"):
        update_figures(floor)
    if wanted("many"):
        many_figures(floor)
    if wanted("small6"):
        small6_figures(floor, floor_windowed)
    if wanted("startup"):
        startup_figure()
    sizes = memory_figure() if wanted("memory") else {}
    write_results(stage_log, sizes)


def small6_figures(floor, floor_windowed):
    # 1b, small package: six small layouts, what a package of a few layouts costs as a whole
    # process. Against the floor program started as the installer is (windowed, with its manifest)
    # and against the same program as a plain console program.
    small = os.path.join(WORK, "small6")
    shutil.rmtree(small, ignore_errors=True)
    os.makedirs(small)
    rng = random.Random(6)
    for i in range(6):
        with open(os.path.join(small, "Layout%d.kbl" % i), "wb") as f:
            f.write(rng.randbytes(280))
    pkg6 = os.path.join(WORK, "small6.exe")
    kvpak_build(pkg6, small, [small])
    w = paired(lambda: install(pkg6, small, [])[0], lambda: floor_run(floor_windowed, pkg6, small)[0])
    figure("1b install/floor, whole small6", *w, "<=1.3", w[2] <= 1.3)
    w = paired(lambda: install(pkg6, small, [])[0], lambda: floor_run(floor, pkg6, small)[0])
    figure("1b install/console floor, small6", *w, "<=1.5", w[2] <= 1.5)


def startup_figure():
    # 4. Start-up: a 10-entry package against a program that shows and closes a window.
    set00 = os.path.join(CORPUS, "layouts", "set00")
    ten = sorted(os.listdir(set00))[:10]
    pkg10 = os.path.join(WORK, "ten.exe")
    kvpak_build(pkg10, set00, [os.path.join(set00, n) for n in ten])
    s = paired(lambda: install(pkg10, set00, [])[0], lambda: run([WINE, os.path.join(WIN, "bench", "kvwindow.exe")]))
    figure("4 start-up/window", *s, "<=1.5", s[2] <= 1.5)


def memory_figure():
    # 3. Memory: peak resident size of the installer for packages of 1 MB, 200 MB and 1.5 GB, at
    # those sizes whatever the scale (the figure is about large packages). The content is one
    # 100 MiB block of random bytes, hard-linked as often as needed and stored (level 0), so that
    # a package is as large as its content and quick to build.
    mem = os.path.join(WORK, "mem")
    shutil.rmtree(mem, ignore_errors=True)
    os.makedirs(mem)
    block = os.path.join(mem, "block.bin")
    with open(block, "wb") as f:
        rng = random.Random(7)
        for _ in range(100):
            f.write(rng.randbytes(MB))
    sizes = {}
    for label, parts in [("1MB", 0), ("200MB", 2), ("1.5GB", 15)]:
        root = os.path.join(mem, label)
        os.makedirs(root)
        if parts == 0:
            with open(os.path.join(root, "part0.bin"), "wb") as f:
                f.write(random.Random(8).randbytes(MB))
        for i in range(parts):
            os.link(block, os.path.join(root, "part%d.bin" % i))
        pkg = os.path.join(WORK, "mem-%s.exe" % label)
        kvpak_build(pkg, root, [root], level=0)
        unix, win = win_dir("ours")
        sizes[label] = (os.path.getsize(pkg), rss_kb([WINE, pkg, "/Silent", "/PrepareOnly", "/path=" + win]) / 1024)
        os.remove(pkg)
        shutil.rmtree(unix)
        print("  memory %-6s package %7.1f MB  peak RSS %7.1f MB" % (label, sizes[label][0] / MB, sizes[label][1]), flush=True)
    shutil.rmtree(mem)
    ours, ref = sizes["1.5GB"][1], sizes["1MB"][1]
    figure("3 memory 1.5GB vs 1MB (MB)", ours, ref, ours / ref, "+2 MB", ours - ref <= 2, "MB")
    return sizes


def write_results(stage_log, sizes):
    stage_medians = {c: {k: statistics.median(s[k] for s in v if k in s) for k in v[0]} for c, v in stage_log.items() if v}
    with open(os.path.join(OUT, "results.json"), "w") as f:
        json.dump({"pairs": PAIRS, "scale": float(os.environ.get("KV_BENCH_SCALE", "1")), "figures": rows,
                   "installer_stages_ms": stage_medians,
                   "memory": {k: {"package_bytes": v[0], "peak_rss_mb": round(v[1], 1)} for k, v in sizes.items()}},
                  f, indent=2)
    print("installer stages (median ms):" + ("" if stage_medians else " n/a (no stage times in the installer's log)"))
    for c, st in stage_medians.items():
        print("  %-8s " % c + "  ".join("%s=%.1f" % kv for kv in st.items()))
    chart.write_chart(rows, os.path.join(OUT, "results.png"))


if __name__ == "__main__":
    main()
