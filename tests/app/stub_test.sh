#!/usr/bin/env bash
# Checks the built stub's bytes: the import table names only DLLs that Windows always takes from
# the system folder (ntdll, which the system maps into every process before the program starts,
# and KnownDLLs; comctl32 is loaded at run time, only when a window is made), and
# none of the window DLLs: a silent run loads user32, gdi32, shell32 and ole32 only when it shows
# a box or starts the host (they are delay-loaded); the stub is shipped without symbols and debug
# sections (it is in every package), it never holds the lower-case payload marker (a package's
# payload would be found inside the stub), and it carries an empty bind slot.
set -u
exe=$1
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
fail=0

"$objdump" -f "$exe" | grep -q 'file format pei-i386' || { echo "FAIL: $exe is not a 32-bit Windows program"; fail=1; }

allowed='^(ntdll|kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|msvcrt|comdlg32|shlwapi|rpcrt4|ws2_32|imm32)\.dll$'
imports=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
[ -n "$imports" ] || { echo "no import table read from $exe"; exit 1; }
while read -r dll; do
  if ! [[ $dll =~ $allowed ]]; then
    echo "FAIL: $exe imports $dll, which a planted copy beside the package could replace"
    fail=1
  fi
done <<< "$imports"
echo "imports: $(echo $imports)"
for dll in user32 gdi32 shell32 ole32 comctl32; do
  if grep -qx "$dll.dll" <<< "$imports"; then
    echo "FAIL: $exe imports $dll.dll at its start: a silent run would load it"
    fail=1
  fi
done

if "$objdump" -h "$exe" | grep -q -E '[[:space:]]\.debug_'; then echo "FAIL: $exe holds debug sections"; fail=1; fi
if "$objdump" -t "$exe" 2>/dev/null | grep -q -E '^\[ *[0-9]+\]'; then echo "FAIL: $exe holds a symbol table"; fail=1; fi

marker=$(printf 'KAVINTO_EXEPAK_STARTDATA' | tr 'A-Z' 'a-z')
if grep -c -a -F "$marker" "$exe" >/dev/null; then
  echo "FAIL: $exe holds the lower-case payload marker"
  fail=1
fi
grep -q -a -F 'KAVINTO_EXEPAK_STARTDATA' "$exe" || { echo "FAIL: stored marker missing from $exe"; fail=1; }

# The bind slot: a read-only section of its own that the loader maps, holding the mark and an empty
# digest, where kvpak build writes the SHA-256 of the package's payload.
read -r slot_size slot_at slot_flags <<< "$("$objdump" -h "$exe" |
  awk '$2 == ".kvbind" { size = $3; at = $6; getline; print size, at, $0 }' | tr -d ',')"
if [ -z "${slot_at:-}" ]; then
  echo "FAIL: $exe has no .kvbind section (the bind slot)"; fail=1
else
  [ $((0x$slot_size)) -ge 48 ] || { echo "FAIL: the bind slot is $((0x$slot_size)) bytes"; fail=1; }
  for flag in ALLOC LOAD READONLY; do
    case " $slot_flags " in *" $flag "*) ;; *) echo "FAIL: the bind slot is not mapped read-only: $slot_flags"; fail=1 ;; esac
  done
  [ "$(dd if="$exe" bs=1 skip=$((0x$slot_at)) count=16 2>/dev/null)" = "KVPAK PAYLOAD ID" ] ||
    { echo "FAIL: the bind slot does not start with its mark"; fail=1; }
  [ "$(od -An -v -tx1 -j $((0x$slot_at + 16)) -N32 "$exe" | tr -d ' \n')" = "$(printf '0%.0s' $(seq 64))" ] ||
    { echo "FAIL: the bind slot's digest is not empty"; fail=1; }
fi

[ $fail -eq 0 ] && echo "stub checks passed"
exit $fail
