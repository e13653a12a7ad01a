#!/usr/bin/env python3
"""Writes a delay-load import library for a system DLL: every function of the DLL's ordinary
import library, imported through a delay-load table, so that the DLL is loaded by the first call
into it rather than when the program starts.

Usage: make_delay_imports.py NM DLLTOOL IMPORT_LIBRARY DLL_NAME OUTPUT
"""
import os
import subprocess
import sys

nm, dlltool, import_library, dll_name, output = sys.argv[1:6]
listing = subprocess.run([nm, "-g", "--defined-only", import_library], check=True, capture_output=True,
                         text=True).stdout
# The import library's code symbols are the DLL's functions: "_MessageBoxA@16" (32-bit, with the
# leading underscore and the stdcall argument size) or "MessageBoxA" (64-bit).
symbols = sorted({line.split()[-1] for line in listing.splitlines() if line.split()[1:2] == ["T"]})
decorated = any(s.startswith("_") for s in symbols)
names = [s[1:] if decorated and s.startswith("_") else s for s in symbols]
if not names:
    sys.exit("make_delay_imports: no functions in %s" % import_library)
definition = output + ".def"
with open(definition, "w") as f:
    f.write("LIBRARY %s\nEXPORTS\n%s\n" % (dll_name, "\n".join(names)))
# --kill-at: the DLL exports its stdcall functions without the argument size.
subprocess.run([dlltool] + (["--kill-at"] if decorated else []) +
               ["--input-def", definition, "--dllname", dll_name, "--output-delaylib", output], check=True)
os.remove(definition)
