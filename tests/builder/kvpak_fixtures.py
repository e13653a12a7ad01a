#!/usr/bin/env python3
"""Packages made by hand, each breaking one rule of the installer (or none), written with Python's
zlib so that kvpak's own writer is not what is tested. kvpak's tests put them on a PE-shaped stub;
the rules test (tests/e2e/rules_test.py) puts the same payloads on the real installer, so that
`kvpak verify` and the installer are run over one table.

usage: kvpak_fixtures.py OUTDIR
Writes OUTDIR/stub.exe (a PE-shaped stand-in for the installer, unsigned), OUTDIR/signed-stub.exe
(the same with a certificate table), OUTDIR/bound-stub.exe (a stand-in with a bind slot and a
checksum), OUTDIR/console-stub.exe and OUTDIR/unmarked-stub.exe (Windows programs that are not the
installer) and OUTDIR/<case>.exe for every case; prints "case<TAB>words" lines: the words verify
must say about each bad case ("-" for a package that installs)."""
import hashlib
import os
import struct
import sys
import zlib

STORED_MARKER = b"KAVINTO_EXEPAK_STARTDATA"  # as the installer stores it
MARKER = STORED_MARKER.lower()
CERT = b"\x30\x82" + bytes(range(64)) * 4  # stands for a signature's bytes
GUI, CONSOLE = 2, 3  # the optional header's Subsystem
BIG = 2**31 + 5  # an entry larger than any the installer takes


def stub(signed=False, subsystem=GUI, marked=True):
    """A PE32 header (no sections), the installer's stored marker when marked, zero padding;
    signed: a certificate table at its end."""
    optional = bytearray(224)
    struct.pack_into("<H", optional, 0, 0x10B)  # PE32
    struct.pack_into("<H", optional, 68, subsystem)
    struct.pack_into("<I", optional, 92, 16)  # NumberOfRvaAndSizes
    head = bytearray(b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40))
    head += b"PE\0\0" + struct.pack("<HHIIIHH", 0x14C, 0, 0, 0, 0, len(optional), 0x102) + optional
    if marked:
        head += STORED_MARKER
    head += bytes(1024 - len(head))
    return sign(bytes(head)) if signed else bytes(head)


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
    struct.pack_into("<H", optional, 68, GUI)
    struct.pack_into("<I", optional, 92, 16)  # NumberOfRvaAndSizes
    head = bytearray(b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40))
    head += b"PE\0\0" + struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, len(optional), 0x102) + optional
    head += b".kvbind\0" + struct.pack("<IIIIIIHHI", 48, 0x1000, 0x200, SLOT_AT, 0, 0, 0, 0, 0x40000040)
    head += STORED_MARKER
    head += bytes(SLOT_AT - len(head)) + BIND_MARK + digest
    head += bytes(0x600 - len(head))
    struct.pack_into("<I", head, checksum_at(head), pe_checksum(head))
    return bytes(head)


def bound_package(body, digest=None):
    """A package on bound_stub(): bound to its own payload unless another digest is given."""
    payload = MARKER + zlib.compress(body, 9)
    return bound_stub(digest or hashlib.sha256(payload).digest()) + payload


def certificate_entry(image):
    """Offset of the certificate table's data directory entry in a PE32 or PE32+ file."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    magic = struct.unpack_from("<H", image, pe + 24)[0]
    return pe + 24 + (96 if magic == 0x10B else 112) + 4 * 8


def sign(image, at=None):
    """Appends a certificate table after the whole file (8-aligned), or at offset at (the bytes
    before it zero), as signing does."""
    at = len(image) + (-len(image) % 8) if at is None else at
    signed = bytearray(image + bytes(at - len(image)) + CERT)
    struct.pack_into("<II", signed, certificate_entry(image), at, len(CERT))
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


def big_entry_stream():
    """A zlib stream of one entry of BIG zero bytes, compressed piece by piece (about 2 MB)."""
    c = zlib.compressobj(1)
    out = [c.compress(content([(b"big.kbl", b"")], sizes=[BIG]))]
    piece = bytes(1 << 24)
    left = BIG
    while left:
        n = min(left, len(piece))
        out.append(c.compress(piece[:n]))
        left -= n
    out.append(c.flush())
    return b"".join(out)


GOOD = [(b"a.kbl", b"layout a"), (b"Sub\\b.png", b"picture b")]


def cases(base):
    """case: (package bytes over the stub base, words verify must name). "-": it installs, and verify
    says nothing; "warns: WORDS": it installs, and verify warns with the words; "register-refuses:
    WORDS": it installs, a /Register run refuses it, and verify warns with the words; any other
    words: it is refused, and verify names it so. Subfolders named here (Sub) exist in every
    destination the installer is run into."""
    def package(body, tail=b"", over=None):
        return (base if over is None else over) + MARKER + zlib.compress(body, 9) + tail

    good = package(content(GOOD))
    return {
        "good": (good, "-"),
        "good-signed": (sign(good), "-"),
        "good-cafe": (package(content([("café.kbl".encode("cp1252"), b"c"), ("Français.kbl".encode("cp1252"), b"f")])), "-"),
        "longest-part": (package(content([(b"n" * 255, b"x")])), "-"),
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
        "empty-part": (package(content([(b"Sub\\\\a.kbl", b"x")])), "warns: will be written as \"Sub\\a.kbl\""),
        "ends-in-separator": (package(content([(b"Sub\\", b"x")])), "ends in a separator"),
        "nul-byte": (package(content([(b"a\0.kbl", b"x")])), "NUL byte"),
        "bad-character": (package(content([(b"a|b.kbl", b"x")])), "< > \" | ? *"),
        "too-long": (package(content([(b"Sub\\" + b"n" * 254 + b"\\nn", b"x")])), "longer than 259"),
        "part-too-long": (package(content([(b"n" * 256, b"x")])), "part longer than 255"),
        "ends-in-dot": (package(content([(b"a.kbl.", b"x")])), "warns: will be written as \"a.kbl\""),
        "ends-in-blank": (package(content([(b"a.kbl ", b"x")])), "warns: will be written as \"a.kbl\""),
        "folder-ends-in-dot": (package(content([(b"Sub.\\a.kbl", b"x")])), "warns: will be written as \"Sub\\a.kbl\""),
        "dots-only": (package(content([(b"Sub\\...", b"x")])), "a part of dots and blanks only"),
        "byte-0x81": (package(content([(b"a\x81.kbl", b"x")])), "not text"),
        "size-over-int32": (package(content([(b"a.kbl", b"x")], sizes=[2**31])), "the payload ends too early"),
        "size-over-int32-with-data": (base + MARKER + big_entry_stream(), "register-refuses: size 2147483653 is over 2147483647"),
        "size-negative": (package(content([(b"a.kbl", b"x")], sizes=[-1])), "size -1 is out of range"),
        "after-last-entry": (package(content(GOOD, count=1)), "warns: data follows the last counted entry"),
        "entry-missing": (package(content(GOOD, count=3)), "entry 3: the payload ends too early"),
        "bytes-after-stream": (package(content(GOOD), tail=b"appended"), "warns: bytes follow the compressed stream"),
        "two-payloads": (package(content(GOOD), tail=MARKER + zlib.compress(content(GOOD))),
                         "warns: bytes follow the compressed stream"),
        "no-payload": (base + b"no marker here", "no payload"),
        "after-signature": (package(content(GOOD), over=sign(base)), "follows the Authenticode signature"),
        "cut": (good[:-7], "ends too early"),
        "bad-checksum": (good[:-1] + bytes([good[-1] ^ 1]), "damaged"),
    }


def bound_cases():
    """Packages on bound_stub(): bound to their payload, or to another (kvpak's own tests; the
    installer's binding is tested on its real stub)."""
    return {
        "bound": (bound_package(content(GOOD)), "-"),
        "bound-to-another-payload": (bound_package(content(GOOD), hashlib.sha256(b"another payload").digest()),
                                     "the payload is not the one its stub was built with"),
    }


# A package of 2 GiB: a good one whose signature stands at 2 GiB, zeros before it (a sparse file).
HUGE = "huge"
HUGE_WORDS = "must stay under 2 GiB"


def write_huge(path, base):
    package = bytearray(base + MARKER + zlib.compress(content(GOOD), 9))
    struct.pack_into("<II", package, certificate_entry(package), 2**31, len(CERT))
    with open(path, "wb") as f:
        f.write(package)
        f.seek(2**31)  # the zeros between are a hole
        f.write(CERT)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    stubs = {"stub": stub(), "signed-stub": stub(signed=True), "console-stub": stub(subsystem=CONSOLE),
             "unmarked-stub": stub(marked=False), "bound-stub": bound_stub()}
    for name, data in stubs.items():
        with open(os.path.join(out, name + ".exe"), "wb") as f:
            f.write(data)
    for name, (data, words) in {**cases(stub()), **bound_cases()}.items():
        with open(os.path.join(out, name + ".exe"), "wb") as f:
            f.write(data)
        print("%s\t%s" % (name, words))
    write_huge(os.path.join(out, HUGE + ".exe"), stub())
    print("%s\t%s" % (HUGE, HUGE_WORDS))


if __name__ == "__main__":
    main()
