"""What the end-to-end scripts that work on the Wine prefix from outside share: packages made with
Python's zlib on the real installer, a sandbox folder of drive C: with the host key laid out, runs
of the installer (waited for or killed), snapshots of folders and of the registry.

Needs WINEPREFIX (and a display) set up, as the test run does. A Unix parent sees the low 8 bits
of a Windows exit code: 1603 reads 67."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

FAILED = 1603 & 0xFF
DRIVE_C = os.path.join(os.environ["WINEPREFIX"], "drive_c")
MARKER = "KAVINTO_EXEPAK_STARTDATA".lower().encode()
STAGING_PREFIX = "~kvpak-"
# What the installer keeps and writes in the registry: in the view a 32-bit program sees
# (script/wine-env names it), as the shipped stub does on 64-bit Windows.
VENDOR_KEY = "HKEY_LOCAL_MACHINE\\%s\\Marnholt" % os.environ["KV_SOFTWARE32"]
KAVINTO_KEY = VENDOR_KEY + "\\Kavinto"
AUTOINSTALL_KEY = KAVINTO_KEY + "\\AutoInstall"
PACKAGES_KEY = VENDOR_KEY + "\\Kavinto Package\\Packages"
RUNS_KEY = VENDOR_KEY + "\\Kavinto Package\\Runs"


def host_key_reg(host_win, data_path_win, autoinstall_values=()):
    """A .reg file's text that lays out the host key afresh: Path, DataPath and the AutoInstall
    values given ((name, text) pairs), and nothing else of the vendor's."""
    esc = lambda s: s.replace("\\", "\\\\")
    reg = ("REGEDIT4\r\n\r\n[-%s]\r\n\r\n[%s]\r\n\"Path\"=\"%s\"\r\n\"DataPath\"=\"%s\"\r\n\r\n[%s]\r\n"
           % (VENDOR_KEY, KAVINTO_KEY, esc(host_win), esc(data_path_win), AUTOINSTALL_KEY))
    return reg + "".join('"%s"="%s"\r\n' % (esc(n), esc(v)) for n, v in autoinstall_values)


class Sandbox:
    """C:\\NAME\\ in the prefix, with host\\ (the stand-in host) and data\\ (the destination); the
    packages in C:\\NAME-packages\\, which a new layout keeps."""

    def __init__(self, name, stub, fakehost, wine):
        self.name, self.stub, self.fakehost, self.wine = name, stub, fakehost, [wine]
        self.root = os.path.join(DRIVE_C, name)
        self.root_win = "C:\\%s\\" % name
        self.packages = os.path.join(DRIVE_C, name + "-packages")
        os.makedirs(self.packages, exist_ok=True)
        self.failures = []

    def check(self, ok, what):
        print(("ok    " if ok else "FAIL  ") + what, flush=True)
        if not ok:
            self.failures.append(what)
        return ok

    def at(self, *parts):
        return os.path.join(self.root, *parts)

    def win(self, *parts):
        return self.root_win + "\\".join(parts)

    def package(self, file_name, entries, welcome="Test"):
        """Writes the package file_name of (name, bytes) entries; gives its Windows path."""
        pack = lambda text: struct.pack("<H", len(text.encode("cp1252"))) + text.encode("cp1252")
        compressor = zlib.compressobj(1)
        parts = [compressor.compress(pack("4") + pack(welcome) + struct.pack("<q", len(entries)))]
        for name, data in entries:
            parts.append(compressor.compress(pack(name) + struct.pack("<q", len(data))))
            parts.append(compressor.compress(data))
        parts.append(compressor.flush())
        with open(self.stub, "rb") as stub, open(os.path.join(self.packages, file_name), "wb") as out:
            out.write(stub.read() + MARKER)
            for part in parts:
                out.write(part)
        return "C:\\%s-packages\\%s" % (self.name, file_name)

    def lay_out(self, autoinstall_values=()):
        """A fresh sandbox and host key: Path at host\\, DataPath at data\\, AutoInstall holding the
        (name, text) values given, no package records and no journals of earlier runs."""
        shutil.rmtree(self.root, ignore_errors=True)
        for d in ("host", "data"):
            os.makedirs(self.at(d))
        shutil.copy(self.fakehost, self.at("host", "Kavinto.exe"))
        reg = host_key_reg(self.win("host", ""), self.win("data", ""), autoinstall_values)
        with open(self.at("host.reg"), "w") as f:
            f.write(reg)
        subprocess.run(self.wine + ["regedit", "/S", self.win("host.reg")], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)

    def start(self, package_win, *args):
        return subprocess.Popen(self.wine + [package_win, "/Silent", *args], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def run(self, package_win, *args, timeout=300):
        return subprocess.run(self.wine + [package_win, "/Silent", *args], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=timeout).returncode

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.rmtree(self.packages, ignore_errors=True)

    def registry(self):
        """The vendor's key as {key: {value name: value text}}, as `reg export` writes it (the
        package records' install time left out: it differs from run to run)."""
        out = tempfile.NamedTemporaryFile(dir=self.root, suffix=".reg", delete=False)
        out.close()
        # Wine's reg.exe has failed once in many runs, right after an install that had completed
        # (its words were not kept): a failed export is tried once more, its words printed, and
        # a second failure fails the test with them.
        for attempt in (1, 2):
            done = subprocess.run(self.wine + ["reg", "export", VENDOR_KEY,
                                               self.win(os.path.basename(out.name)), "/y"],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if done.returncode == 0:
                break
            said = "reg export failed (exit %d): %s" % (done.returncode, done.stdout.decode("latin-1", "replace").strip())
            if attempt == 2:
                raise RuntimeError(said)
            print(said + "; trying once more", file=sys.stderr)
            time.sleep(1)
        with open(out.name, "rb") as f:
            raw = f.read()
        os.remove(out.name)
        text = raw.decode("utf-16") if raw.startswith(b"\xff\xfe") else raw.decode("latin-1")
        keys, key = {}, None
        for line in text.replace("\\\r\n  ", "").splitlines():
            if line.startswith("[") and line.endswith("]"):
                key = keys.setdefault(line[1:-1], {})
            elif key is not None and line.startswith('"') and '"=' in line:
                name, _, value = line[1:].partition('"=')
                if name != "Installed":
                    key[name] = value
        return keys

    def package_records(self, keys):
        """The records under Packages: {id: its values}."""
        return {k[len(PACKAGES_KEY) + 1:]: v for k, v in keys.items() if k.startswith(PACKAGES_KEY + "\\")}

    def open_journals(self, keys):
        return [k for k in keys if k.startswith(RUNS_KEY + "\\")]


def tree(folder):
    """Every entry below folder: relative path -> ('link', target), ('file', bytes) or ('dir',)."""
    found = {}
    for here, dirs, files in os.walk(folder):
        for name in dirs + files:
            p = os.path.join(here, name)
            rel = os.path.relpath(p, folder)
            if os.path.islink(p):
                found[rel] = ("link", os.readlink(p))
            elif os.path.isdir(p):
                found[rel] = ("dir",)
            else:
                with open(p, "rb") as f:
                    found[rel] = ("file", f.read())
    return found


def strays(folder):
    """Names of staging folders and kept files left anywhere below folder."""
    return sorted(rel for rel in tree(folder) if any(part.startswith(STAGING_PREFIX) for part in rel.split(os.sep)))


def files_of(entries):
    """What a destination holds when exactly these entries are in place (their folders included)."""
    found = {}
    for name, data in entries:
        parts = name.split("\\")
        for i in range(1, len(parts)):
            found[os.path.join(*parts[:i])] = ("dir",)
        found[os.path.join(*parts)] = ("file", data)
    return found
