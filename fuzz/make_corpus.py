#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora: real packages made by kvpak from a tiny stub, hand-made
payload variants, entry names, command lines and small PE headers.
usage: make_corpus.py OUTDIR KVPAK"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "builder"))
import kvpak_fixtures  # noqa: E402 (kvpak builds only on what looks like the installer)

MARKER = b"kavinto" + b"_exepak_startdata"  # split so that this file never holds it whole
STUB = b"MZ" + bytes(62)                    # the reader looks only for the marker


def pack_string(b):
    return struct.pack("<H", len(b)) + b


def content(version, welcome, entries, count=None):
    out = pack_string(version) + pack_string(welcome)
    out += struct.pack("<q", len(entries) if count is None else count)
    for name, data in entries:
        out += pack_string(name) + struct.pack("<q", len(data)) + data
    return out


def package(raw, level=9, wbits=15):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits)
    return STUB + MARKER + c.compress(raw) + c.flush()


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def kvpak_packages(kvpak, folder):
    with tempfile.TemporaryDirectory() as tmp:
        stub = os.path.join(tmp, "stub.exe")
        write(tmp, "stub.exe", kvpak_fixtures.stub())
        write(tmp, "welcome.txt", b"Welcome to the test layouts.\nSecond line.")
        files = {"de.kbl": b"layout de\x00\x01" * 20, "fr.kbl": b"AZERTY" * 50, "key.png": bytes(range(256)),
                 "empty.kbl": b""}
        for n, d in files.items():
            write(tmp, n, d)
        sets = [("one", ["de.kbl"], "9"), ("all", sorted(files), "9"), ("stored", ["fr.kbl", "empty.kbl"], "0"),
                ("fast", ["key.png", "de.kbl"], "1")]
        for tag, names, level in sets:
            out = os.path.join(tmp, tag + ".exe")
            subprocess.run([kvpak, "build", "-o", out, "--stub", stub, "--requires", "4.1",
                            "--welcome-file", os.path.join(tmp, "welcome.txt"), "--level", level,
                            "--root", tmp] + [os.path.join(tmp, n) for n in names],
                           check=True, stdout=subprocess.DEVNULL)
            with open(out, "rb") as f:
                write(folder, "kvpak-" + tag, f.read())


def payload_corpus(folder):
    entries = [(b"a.kbl", b"abc"), (b"sub\\b.png", bytes(100)), (b"zero.kbl", b"")]
    write(folder, "three", package(content(b"4.1", b"Hi", entries)))
    write(folder, "empty", package(content(b"", b"", [])))
    write(folder, "count-high", package(content(b"1", b"w", entries, count=5)))
    write(folder, "count-huge", package(content(b"1", b"w", entries, count=2**62)))
    write(folder, "size-negative", package(content(b"1", b"w", []) [:-8] + struct.pack("<q", 1)
                                          + pack_string(b"n.kbl") + struct.pack("<q", -5)))
    write(folder, "size-large", package(content(b"1", b"w", [])[:-8] + struct.pack("<q", 1)
                                       + pack_string(b"n.kbl") + struct.pack("<q", 2**31)))
    write(folder, "window-small", package(content(b"4", b"x", entries), wbits=9))
    write(folder, "garbage-after", package(content(b"4", b"x", entries)) + b"tail")
    write(folder, "marker-twice", package(content(b"4", b"x", [(MARKER, MARKER)])))
    write(folder, "marker-last", STUB + MARKER)
    write(folder, "marker-prefixed", STUB + MARKER[:3] + MARKER + zlib.compress(content(b"", b"", [])))
    write(folder, "no-marker", STUB + MARKER.upper())
    write(folder, "long-string", package(content(b"v" * 65535, b"\x00\xff" * 100, [])))


def name_corpus(folder):
    names = [b"de.kbl", b"sub\\de.KBL", b"..\\up.kbl", b"/abs", b"\\abs", b"C:x.kbl", b"a/../b", b"CON",
             b"nul.kbl", b"COM1", b"LPT1.png", b"nul .kbl", b"\x81\\x.kbl", b"a\\b\\c.png", b"...", b"x.kbl\\"]
    for i, n in enumerate(names):
        write(folder, "name%02d" % i, n)


def cmdline_corpus(folder):
    lines = [b'a.exe /Silent "-path=C:\\T S\\"', b'a.exe ""/Register', b'"C:\\P F\\a.exe" -silent /Winlogon',
             b'a.exe /path= -path=D:\\x', b'a.exe xpath=\\\\srv\\s "/PrepareOnly"x', b'a.exe /path=\x81\\',
             b'a.exe\t/Silent=1 //Silent Silent', b'a.exe "unterminated']
    for i, line in enumerate(lines):
        write(folder, "line%02d" % i, line)


def pe(plus, security=(0, 0), lfanew=64):
    dos = b"MZ" + bytes(58) + struct.pack("<I", lfanew) + bytes(lfanew - 64)
    magic, count_at = (0x20B, 108) if plus else (0x10B, 92)
    optional = bytearray(count_at + 4 + 16 * 8)
    struct.pack_into("<H", optional, 0, magic)
    struct.pack_into("<I", optional, count_at, 16)
    struct.pack_into("<II", optional, count_at + 4 + 4 * 8, *security)
    header = b"PE\0\0" + struct.pack("<HHIIIHH", 0x14C, 0, 0, 0, 0, len(optional), 0x102)
    return dos + header + bytes(optional)


def signed_corpus(folder):
    body = MARKER + zlib.compress(content(b"1", b"w", [(b"a.kbl", b"x")]))
    table = struct.pack("<IHH", 16, 0x200, 2) + bytes(8)  # a WIN_CERTIFICATE header and data
    for plus, tag in ((False, "pe32"), (True, "pe32plus")):
        size = len(pe(plus))
        write(folder, tag + "-unsigned", pe(plus) + body)
        write(folder, tag + "-signed-after", pe(plus, (size + len(body), len(table))) + body + table)
        write(folder, tag + "-signed-before", pe(plus, (size, len(table))) + table + body)


def main():
    out, kvpak = sys.argv[1], sys.argv[2]
    payload = os.path.join(out, "payload")
    kvpak_packages(kvpak, payload)
    payload_corpus(payload)
    name_corpus(os.path.join(out, "entryname"))
    cmdline_corpus(os.path.join(out, "cmdline"))
    signed_corpus(os.path.join(out, "signedimage"))


if __name__ == "__main__":
    main()
