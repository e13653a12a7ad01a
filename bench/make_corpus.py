#!/usr/bin/env python3
"""Makes the benchmark corpora (deterministic, seeded) under OUT: layouts/, big/, random/, update/,
many/, and the uncompressed package content of each as OUT/<name>.content. KV_BENCH_SCALE (default
1) scales them (many/ keeps its 20,000 entries: the figure is about their number)."""
import os
import random
import struct
import sys

MB = 1024 * 1024
WORDS = [b"key", b"shift", b"altgr", b"deadkey", b"layout", b"row", b"0x41", b"0x0042", b"caps", b"=", b"\r\n",
         b"label", b"width=", b"height=", b"VK_OEM_1", b"compose", b"<", b">", b"\t", b"  "]


def text(rng, size):
    parts, n = [], 0
    while n < size:
        w = WORDS[rng.randrange(len(WORDS))] + (b" " if rng.random() < 0.7 else b"")
        parts.append(w)
        n += len(w)
    return b"".join(parts)[:size]


def picture(rng, size):
    # A bitmap-like gradient with some noise: compresses, but not as well as text.
    w = 256
    header = b"BM" + struct.pack("<IHHI", size, 0, 0, 54) + bytes(40)
    rows, n, y = [header], len(header), 0
    while n < size:
        base = rng.randrange(256)
        row = bytes(((base + x // 4 + y) & 0xFF) if rng.random() < 0.9 else rng.randrange(256) for x in range(w))
        rows.append(row)
        n += w
        y += 1
    return b"".join(rows)[:size]


def mixed_chunk(rng, size):
    kind = rng.randrange(4)
    if kind == 0:
        return text(rng, size)
    if kind == 1:
        return rng.randbytes(size)
    if kind == 2:  # tables of little-endian records
        return b"".join(struct.pack("<IIHH", i, rng.randrange(1 << 20), i & 0xFF, 7) for i in range(size // 12 + 1))[:size]
    return bytes(size // 2) + rng.randbytes(size - size // 2)


def write_layouts(root, scale, rng):
    count = max(10, round(2000 * scale))
    for i in range(count):
        folder = os.path.join(root, "set%02d" % (i // 200))
        os.makedirs(folder, exist_ok=True)
        if i % 3 == 2:
            name, data = "pic%04d.bmp" % i, picture(rng, rng.randrange(20000, 60000))
        else:
            name, data = "lay%04d.kbl" % i, text(rng, rng.randrange(5000, 18000))
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def write_big(root, scale, rng):
    os.makedirs(root, exist_ok=True)
    chunk = 256 * 1024
    with open(os.path.join(root, "big.bin"), "wb") as f:
        for _ in range(max(1, round(200 * MB * scale) // chunk)):
            f.write(mixed_chunk(rng, chunk))


def write_random(root, scale, rng):
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "random.bin"), "wb") as f:
        for _ in range(max(1, round(100 * MB * scale) // MB)):
            f.write(rng.randbytes(MB))


def write_update(root, scale, rng):
    """300 small layouts and three large files of mixed data: an update replaces both kinds."""
    os.makedirs(root, exist_ok=True)
    for i in range(300):
        with open(os.path.join(root, "lay%03d.kbl" % i), "wb") as f:
            f.write(text(rng, rng.randrange(2000, 12000)))
    chunk = 256 * 1024
    for i in range(3):
        with open(os.path.join(root, "large%d.bin" % i), "wb") as f:
            for _ in range(max(1, round(150 * MB * scale) // chunk)):
                f.write(mixed_chunk(rng, chunk))


def write_many(root, scale, rng):
    """20,000 small layouts in one folder, whatever the scale."""
    os.makedirs(root, exist_ok=True)
    for i in range(20000):
        with open(os.path.join(root, "k%05d.kbl" % i), "wb") as f:
            f.write(text(rng, rng.randrange(200, 2000)))


CORPORA = [("layouts", write_layouts), ("big", write_big), ("random", write_random), ("update", write_update),
           ("many", write_many)]


def pack_string(s):
    return struct.pack("<H", len(s)) + s


def write_content(root, out):
    """The package content as the builder encodes it (version 4, empty welcome, sorted entries)."""
    files = sorted(os.path.relpath(os.path.join(d, n), root) for d, _, ns in os.walk(root) for n in ns)
    with open(out, "wb") as f:
        f.write(pack_string(b"4") + pack_string(b"") + struct.pack("<q", len(files)))
        for rel in files:
            path = os.path.join(root, rel)
            f.write(pack_string(rel.replace(os.sep, "\\").encode()) + struct.pack("<q", os.path.getsize(path)))
            with open(path, "rb") as src:
                while piece := src.read(MB):
                    f.write(piece)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "build/bench/corpus"
    scale = float(os.environ.get("KV_BENCH_SCALE", "1"))
    stamp = os.path.join(out, "stamp")
    made = "%s %s" % (scale, " ".join(name for name, _ in CORPORA))
    if os.path.exists(stamp) and open(stamp).read() == made:
        return
    for seed, (name, make) in enumerate(CORPORA):
        root = os.path.join(out, name)
        if os.path.isdir(root):
            for d, _, ns in os.walk(root):
                for n in ns:
                    os.remove(os.path.join(d, n))
        make(root, scale, random.Random(seed))
        write_content(root, os.path.join(out, name + ".content"))
    with open(stamp, "w") as f:
        f.write(made)


if __name__ == "__main__":
    main()
