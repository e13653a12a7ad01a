#!/usr/bin/env python3
"""Packages made by hand for the package builder's tests, each breaking one rule of the installer
(or none), written with Python's zlib so that kvpak's own writer is not what is tested.

usage: kvpak_fixtures.py OUTDIR
Writes OUTDIR/stub.exe (a PE-shaped stub, unsigned), OUTDIR/signed-stub.exe (the same with a
certificate table), OUTDIR/bound-stub.exe (a stub with a bind slot and a checksum) and
OUTDIR/<case>.exe for every case in CASES; prints "case<TAB>words" lines: the words verify must say
about each bad case ("-" for a package that installs)."""
import hashlib
import os
import struct
import sys
import zlib

MARKER = b"KAVINTO_EXEPAK_STARTDATA".lower()
CERT = b"\x30\x82" + bytes(range(64)) * 4  # stands for a signature's bytes


def stub(signed):
    """A PE32 header (no sections) and zero padding; signed: a certificate table at its end."""
    optional = bytearray(224)
    struct.pack_into("<H", optional, 0, 0x10B)  # PE32
    struct.pack_into("<I", optional, 92, 16)  # NumberOfRvaAndSizes
    head = bytearray(b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40))
    head += b"PE\0\0" + struct.pack("<HHIIIHH", 0x14C, 0, 0, 0, 0, len(optional), 0x102) + optional
    head += bytes(1024 - len(head))
    if signed:
        table = len(head)
        struct.pack_into("<II", head, 0x40 + 24 + 128, table, len(CERT))  # data directory 4
        head += CERT
    return bytes(head)


BIND_MARK = b"KVPAK PAYLOAD ID"
SLOT_AT = 0x400  # the bind section's data in bound_stub()


def checksum_at(data):
    """File offset of the optional header's CheckSum."""
    return struct.unpack_from("<I", data, 0x3C)[0] + 24 + 64


def pe_checksum(data):
    """The image checksum as the system computes it: 16-bit words (the CheckSum field as zero)
    added with end-around carry, then the file's length."""
    length, at = len(data), checksum_at(data)
    data = bytearray(data) + bytes(length % 2)  # an odd last byte is a word's low half
    data[at:at + 4] = bytes(4)
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return (total + length) & 0xFFFFFFFF


def bound_stub(digest=bytes(32)):
    """A PE32 header with one section, ".kvbind", holding the bind slot (the mark, then the digest:
    zero in a stub as built), and a correct, non-zero checksum, as a linker may leave it."""
    optional = bytearray(224)
    struct.pack_into("<H", optional, 0, 0x10B)  # PE32
    struct.pack_into("<I", optional, 92, 16)  # NumberOfRvaAndSizes
    head = bytearray(b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40))
    head += b"PE\0\0" + struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, len(optional), 0x102) + optional
    head += b".kvbind\0" + struct.pack("<IIIIIIHHI", 48, 0x1000, 0x200, SLOT_AT, 0, 0, 0, 0, 0x40000040)
    head += bytes(SLOT_AT - len(head)) + BIND_MARK + digest
    head += bytes(0x600 - len(head))
    struct.pack_into("<I", head, checksum_at(head), pe_checksum(head))
    return bytes(head)


def bound_package(body, digest=None):
    """A package on bound_stub(): bound to its own payload unless another digest is given."""
    payload = MARKER + zlib.compress(body, 9)
    return bound_stub(digest or hashlib.sha256(payload).digest()) + payload


def sign(package):
    """Appends a certificate table after the whole package (8-aligned), as signing does."""
    padded = package + bytes(-len(package) % 8)
    signed = bytearray(padded + CERT)
    struct.pack_into("<II", signed, 0x40 + 24 + 128, len(padded), len(CERT))
    return bytes(signed)


def s(b):
    return struct.pack("<H", len(b)) + b


def q(n):
    return struct.pack("<q", n)


def content(entries, count=None, version=b"4", welcome=b"Welcome", sizes=None):
    out = s(version) + s(welcome) + q(len(entries) if count is None else count)
    for i, (name, data) in enumerate(entries):
        out += s(name) + q(len(data) if sizes is None or sizes[i] is None else sizes[i]) + data
    return out


def package(body, base=None, tail=b""):
    return (base if base is not None else stub(False)) + MARKER + zlib.compress(body, 9) + tail


GOOD = [(b"a.kbl", b"layout a"), (b"Sub\\b.png", b"picture b")]

# case: (package bytes, words verify must name; "-" when the package installs)
CASES = {
    "good": (package(content(GOOD)), "-"),
    "good-signed": (sign(package(content(GOOD))), "-"),
    "good-cafe": (package(content([("café.kbl".encode("cp1252"), b"c"), ("Français.kbl".encode("cp1252"), b"f")])), "-"),
    "empty": (package(content([], count=0)), "empty"),
    "count-negative": (package(content(GOOD, count=-1)), "entry count -1 is out of range"),
    "count-over-int32": (package(content(GOOD, count=2**31)), "entry count 2147483648 is out of range"),
    "dotdot": (package(content([(b"..\\evil.kbl", b"e")])), "entry 1 \"..\\evil.kbl\": the name is refused: leaves"),
    "dotdot-inside": (package(content([(b"a.kbl", b"a"), (b"Sub\\..\\..\\evil.kbl", b"e")])), "entry 2"),
    "leading-backslash": (package(content([(b"\\evil.kbl", b"e")])), "leaves the destination"),
    "colon": (package(content([(b"C:evil.kbl", b"e")])), "leaves the destination"),
    "device": (package(content([(b"CON", b"c")])), "names a device"),
    "device-extension": (package(content([(b"Sub\\nul.kbl", b"c")])), "names a device"),
    "device-superscript": (package(content([(b"COM\xb9.kbl", b"c")])), "names a device"),
    "empty-name": (package(content([(b"", b"x")])), "empty name"),
    "empty-part": (package(content([(b"Sub\\\\a.kbl", b"x")])), "empty name"),
    "nul-byte": (package(content([(b"a\0.kbl", b"x")])), "NUL byte"),
    "bad-character": (package(content([(b"a|b.kbl", b"x")])), "< > \" | ? *"),
    "too-long": (package(content([(b"n" * 260, b"x")])), "longer than 259"),
    "not-text": (package(content([(b"a\x81.kbl", b"x")])), "not text"),
    "size-over-int32": (package(content([(b"a.kbl", b"x")], sizes=[2**31])), "size 2147483648 is out of range"),
    "size-negative": (package(content([(b"a.kbl", b"x")], sizes=[-1])), "size -1 is out of range"),
    "after-last-entry": (package(content(GOOD, count=1)), "data follows the last counted entry"),
    "entry-missing": (package(content(GOOD, count=3)), "entry 3: the payload ends too early"),
    "bytes-after-stream": (package(content(GOOD), tail=b"appended"), "bytes follow the compressed stream"),
    "no-payload": (stub(False) + b"no marker here", "no payload"),
    "after-signature": (package(content(GOOD), base=stub(True)), "follows the Authenticode signature"),
    "cut": (package(content(GOOD))[:-7], "ends too early"),
    "bad-checksum": (package(content(GOOD))[:-1] + bytes([package(content(GOOD))[-1] ^ 1]), "damaged"),
    "bound": (bound_package(content(GOOD)), "-"),
    "bound-to-another-payload": (bound_package(content(GOOD), hashlib.sha256(b"another payload").digest()),
                                 "the payload is not the one its stub was built with"),
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "stub.exe"), "wb") as f:
        f.write(stub(False))
    with open(os.path.join(out, "signed-stub.exe"), "wb") as f:
        f.write(stub(True))
    with open(os.path.join(out, "bound-stub.exe"), "wb") as f:
        f.write(bound_stub())
    for name, (data, words) in CASES.items():
        with open(os.path.join(out, name + ".exe"), "wb") as f:
            f.write(data)
        print("%s\t%s" % (name, words))


if __name__ == "__main__":
    main()
