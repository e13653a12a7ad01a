#!/usr/bin/env python3
"""The package's id and its binding to the stub, checked from outside with Python's hashlib and
zlib: `kvpak build` writes the SHA-256 of the payload (the marker through the end of the compressed
stream) into the stub's bind slot and keeps a stub's checksum right, changing nothing else of the
stub; `list` and `verify` print the id; a payload spliced onto another package's stub is refused.

usage: kvpak_binding_test.py KVPAK INSTALLER-STUB"""
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kvpak_fixtures import BIND_MARK, MARKER, bound_stub, checksum_at, pe_checksum, stub  # noqa: E402

KVPAK, INSTALLER = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)


def kvpak(*args):
    return subprocess.run([KVPAK, *args], capture_output=True, text=True, timeout=120)


def payload_of(package):
    """The payload as an outsider finds it: from the marker through the end of the zlib stream."""
    at = package.index(MARKER)
    inflater = zlib.decompressobj()
    inflater.decompress(package[at + len(MARKER):])
    assert inflater.eof, "the stream does not end"
    return at, package[at:len(package) - len(inflater.unused_data)]


def slot_of(data):
    """File offset of the digest in the section named .kvbind, read from the PE headers."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    for i in range(sections):
        name, _, _, raw_size, raw_at = struct.unpack_from("<8sIIII", data, table + 40 * i)
        if name == b".kvbind\0":
            assert raw_size >= 48 and data[raw_at:raw_at + 16] == BIND_MARK, "the slot has no mark"
            return raw_at + 16
    return None


def build(stub_path, out, content):
    with open("welcome.txt", "w") as f:
        f.write("Welcome")
    os.makedirs("src", exist_ok=True)
    for name, data in content.items():
        with open(os.path.join("src", name), "wb") as f:
            f.write(data)
    r = kvpak("build", "-o", out, "--stub", stub_path, "--requires", "4", "--welcome-file", "welcome.txt",
              "--root", "src", *sorted(os.path.join("src", n) for n in content))
    check(r.returncode == 0, "build on %s: %s" % (stub_path, r.stderr))
    for name in content:
        os.remove(os.path.join("src", name))
    with open(out, "rb") as f:
        return f.read(), r.stdout


def ids_printed(package):
    """The id and the binding as list, list --json and verify print them."""
    listed, as_json, verified = kvpak("list", package), kvpak("list", "--json", package), kvpak("verify", package)
    for r in (listed, as_json, verified):
        check(r.returncode == 0, "list/verify %s: %s" % (package, r.stderr))
    lines = [l for l in listed.stdout.splitlines() + verified.stdout.splitlines() if l.startswith(("Id: ", "Bound: "))]
    doc = json.loads(as_json.stdout)
    return lines, doc["id"], doc["bound"]


def main():
    os.chdir(tempfile.mkdtemp(prefix="kvpak-binding-"))
    with open("fake-bound-stub.exe", "wb") as f:
        f.write(bound_stub())
    with open("fake-stub.exe", "wb") as f:
        f.write(stub(False))
    content = {"a.kbl": b"layout a", "b.png": bytes(range(256)) * 50}

    # stub | bound | carries a checksum
    for stub_path, bound, summed in ((INSTALLER, True, None), ("fake-bound-stub.exe", True, True),
                                     ("fake-stub.exe", False, False)):
        with open(stub_path, "rb") as f:
            stub_bytes = f.read()
        package, said = build(stub_path, "p.exe", content)
        at, payload = payload_of(package)
        want = hashlib.sha256(payload).hexdigest()
        check(at == len(stub_bytes), "%s: the payload does not start right after the stub" % stub_path)
        check(("id " + want) in said, "%s: build does not print the id %s: %s" % (stub_path, want, said))
        lines, json_id, json_bound = ids_printed("p.exe")
        binding = "Bound: yes" if bound else "Bound: no"
        check([l.split(" (")[0] for l in lines] == ["Id: " + want, binding] * 2,
              "%s: list and verify print %s, wanted the id %s" % (stub_path, lines, want))
        check(json_id == want and json_bound == bound, "%s: list --json: %s %s" % (stub_path, json_id, json_bound))

        # The stub's copy: the digest in the slot, the checksum made right, every other byte as it was.
        changed = {i for i in range(len(stub_bytes)) if package[i] != stub_bytes[i]}
        slot = slot_of(stub_bytes) if bound else None
        allowed = set(range(slot, slot + 32)) if bound else set()
        if bound:
            check(package[slot:slot + 32] == bytes.fromhex(want), "%s: the slot does not hold the id" % stub_path)
        at_sum = checksum_at(stub_bytes)
        old_sum, new_sum = struct.unpack_from("<I", stub_bytes, at_sum)[0], struct.unpack_from("<I", package, at_sum)[0]
        if summed is None:
            summed = old_sum != 0
        if summed:
            check(old_sum == pe_checksum(stub_bytes), "%s: the stub's own checksum is not what it sums to" % stub_path)
            allowed |= set(range(at_sum, at_sum + 4))
            check(new_sum == pe_checksum(package), "%s: checksum %08x, the file sums to %08x" %
                  (stub_path, new_sum, pe_checksum(package)))
        else:
            check(new_sum == 0, "%s: a stub without a checksum got one" % stub_path)
        check(changed <= allowed, "%s: stub bytes changed outside the slot and checksum: %s" %
              (stub_path, sorted(changed - allowed)[:10]))

    # Another package's payload spliced at the marker onto a bound stub: refused, as the installer
    # refuses it; the same payload on the plain stub (another maker) is fine.
    a, _ = build(INSTALLER, "a.exe", {"a.kbl": b"from A"})
    b, _ = build(INSTALLER, "b.exe", {"a.kbl": b"from B", "b.kbl": b"from B"})
    with open("spliced.exe", "wb") as f:
        f.write(a[:a.index(MARKER)] + b[b.index(MARKER):])
    r = kvpak("verify", "spliced.exe")
    check(r.returncode == 1 and "the payload is not the one its stub was built with" in r.stderr and
          hashlib.sha256(payload_of(a)[1]).hexdigest() in r.stderr, "verify of a spliced package: %s" % r.stderr)
    r = kvpak("list", "--json", "spliced.exe")
    doc = json.loads(r.stdout) if r.returncode == 0 else {}
    check(doc.get("id") == hashlib.sha256(payload_of(b)[1]).hexdigest() and doc.get("bound") is True and
          any("not the one its stub was built with" in p["rule"] for p in doc.get("problems", [])),
          "list --json of a spliced package: %s %s" % (r.stdout, r.stderr))
    r = kvpak("extract", "spliced.exe", "out")
    check(r.returncode == 1 and not os.path.exists("out"), "extract of a spliced package: %s" % r.stderr)

    if failures:
        sys.exit("%d failure(s)" % len(failures))
    print("binding checks passed")


if __name__ == "__main__":
    main()
