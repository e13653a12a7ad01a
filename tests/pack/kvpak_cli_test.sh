#!/bin/sh
# Drives the package builder's command line as a packager would: build, list, extract, verify, refusals.
# usage: kvpak_cli_test.sh PATH-TO-KVPAK
set -u
kvpak=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# expect CODE DESCRIPTION COMMAND...: the command exits with CODE.
expect() {
  want=$1; what=$2; shift 2
  "$@" >out.txt 2>err.txt; got=$?
  [ "$got" -eq "$want" ] || fail "$what: exit $got, wanted $want ($(cat err.txt))"
}

head -c 3000 /dev/urandom | tr -d 'k' > stub.exe  # no stray marker start at its end
printf '\0\0\0\0' >> stub.exe
printf 'Welcome\nSecond line\n' > welcome.txt
mkdir -p src/Pictures
printf '[Layout]\nName=Test\n' > src/Azerty.kbl
printf 'BM picture' > src/Pictures/key.bmp
: > src/empty.kbl


expect 0 "build" "$kvpak" build -o p.exe --stub stub.exe --requires 4.1 --welcome-file welcome.txt --root src src
expect 0 "build again" "$kvpak" build -o p2.exe --stub stub.exe --requires 4.1 --welcome-file welcome.txt --root src src
cmp -s p.exe p2.exe || fail "two builds of the same input differ"
head -c "$(wc -c < stub.exe)" p.exe | cmp -s - stub.exe || fail "the stub is not copied unchanged"

expect 0 "list" "$kvpak" list p.exe
printf 'Required version: 4.1\nWelcome text:\nWelcome\nSecond line\nEntries: 3\n  19\tAzerty.kbl\n  10\tPictures\\key.bmp\n  0\tempty.kbl\n' > want.txt
cmp -s out.txt want.txt || fail "list output: $(cat out.txt)"

expect 0 "verify" "$kvpak" verify p.exe
expect 0 "extract" "$kvpak" extract p.exe out
cmp -s out/Pictures/key.bmp src/Pictures/key.bmp && cmp -s out/Azerty.kbl src/Azerty.kbl && [ -f out/empty.kbl ] ||
  fail "extracted files differ"

# A file that cannot be created (a folder in its place) fails the extraction and is named.
mkdir -p blocked/Azerty.kbl
expect 1 "extract over a folder in a file's place" "$kvpak" extract p.exe blocked
grep -q 'blocked/Azerty.kbl' err.txt || fail "the file that could not be created is not named: $(cat err.txt)"

# A flipped byte of the Adler-32 trailer (the last byte of the file).
cp p.exe bad.exe
last=$(($(wc -c < bad.exe) - 1))
byte=$(od -An -tu1 -j "$last" -N1 bad.exe | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" | dd of=bad.exe bs=1 seek="$last" conv=notrunc 2>/dev/null
expect 1 "verify a flipped Adler-32 byte" "$kvpak" verify bad.exe
grep -qx "kvpak: Erreur" err.txt || fail "a flipped Adler-32 byte is not a decompression error: $(cat err.txt)"
cp p.exe trailing.exe; printf 'x' >> trailing.exe
expect 1 "verify with bytes after the stream" "$kvpak" verify trailing.exe
head -c "$last" p.exe > cut.exe
expect 1 "verify a cut package" "$kvpak" verify cut.exe
expect 1 "list a file without payload" "$kvpak" list stub.exe

# Refusals: names the installer cannot write, texts too long, stubs that hide the marker.
mkdir -p odd
printf 'x' > odd/nul.kbl; printf 'x' > odd/a:b.kbl; printf 'x' > odd/LPT1.png
for name in nul.kbl a:b.kbl LPT1.png; do
  expect 1 "refuse the name $name" "$kvpak" build -o r.exe --stub stub.exe --requires 4 --welcome-file welcome.txt --root odd "odd/$name"
done
[ ! -e r.exe ] || fail "a refused build left its output behind"
expect 1 "refuse a file outside the root" "$kvpak" build -o r.exe --stub stub.exe --requires 4 --welcome-file welcome.txt --root src welcome.txt
head -c 65536 /dev/zero | tr '\0' 'w' > long.txt
expect 1 "refuse a welcome text over 65535 bytes" "$kvpak" build -o r.exe --stub stub.exe --requires 4 --welcome-file long.txt --root src src
for ending in k kav kavinto_exepak_startdat; do
  { cat stub.exe; printf '%s' "$ending"; } > badstub.exe
  expect 1 "refuse a stub ending in $ending" "$kvpak" build -o r.exe --stub badstub.exe --requires 4 --welcome-file welcome.txt --root src src
done
expect 1 "refuse a stub that holds a payload" "$kvpak" build -o r.exe --stub p.exe --requires 4 --welcome-file welcome.txt --root src src

# Extraction refuses a name that leaves the folder (a package made by hand, as a hostile one would be).
python3 - "$work" <<'PY' || fail "could not make the hostile package"
import sys, zlib
def s(b): return len(b).to_bytes(2, "little") + b
content = s(b"4") + s(b"w") + (1).to_bytes(8, "little") + s(b"..\\evil.kbl") + (1).to_bytes(8, "little") + b"e"
marker = b"KAVINTO_EXEPAK_STARTDATA".lower()
open(sys.argv[1] + "/evil.exe", "wb").write(open(sys.argv[1] + "/stub.exe", "rb").read() + marker + zlib.compress(content, 9))
PY
expect 1 "extract refuses an escaping name" "$kvpak" extract evil.exe jail
[ ! -e evil.kbl ] || fail "extract wrote outside its folder"

# Usage errors and help.
expect 2 "no command" "$kvpak"
expect 2 "unknown command" "$kvpak" pack p.exe
expect 2 "build without -o" "$kvpak" build --stub stub.exe --requires 4 --welcome-file welcome.txt src
expect 2 "bad level" "$kvpak" build -o r.exe --stub stub.exe --requires 4 --welcome-file welcome.txt --level 10 src
expect 2 "list without a package" "$kvpak" list
for command in build list extract verify; do
  expect 0 "$command --help" "$kvpak" "$command" --help
  grep -q "usage: kvpak $command" out.txt || fail "$command --help shows no usage"
done

[ "$failures" -eq 0 ] && echo "kvpak command line: all checks passed"
exit "$([ "$failures" -eq 0 ] && echo 0 || echo 1)"
