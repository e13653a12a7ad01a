#!/bin/sh
# Drives the package builder's command line as a packager would: build, list, extract, verify, and
# every refusal, each checking that nothing it was not asked to write has changed.
# usage: kvpak_cli_test.sh PATH-TO-KVPAK
set -u
kvpak=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
log=$work/log
mkdir "$log" "$work/t" && cd "$work/t" || exit 1
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# expect CODE DESCRIPTION COMMAND...: the command exits with CODE (its output in $log/out and err).
expect() {
  want=$1; what=$2; shift 2
  "$@" >"$log/out" 2>"$log/err"; got=$?
  [ "$got" -eq "$want" ] || fail "$what: exit $got, wanted $want ($(cat "$log/err"))"
}
# says WORDS DESCRIPTION: the last command's standard error holds WORDS.
says() { grep -qF -- "$1" "$log/err" || fail "$2: the message does not say \"$1\": $(cat "$log/err")"; }
# snapshot FOLDER: every entry below it with its type, link target and content checksum.
snapshot() {
  (cd "$1" && find . -printf '%y %p -> %l\n' | sort && find . -type f -exec cksum {} + | sort)
}
python3 "$here/kvpak_fixtures.py" fixtures > "$log/fixtures.txt" || fail "the fixtures could not be made"
cp fixtures/stub.exe stub.exe
printf 'Welcome\nSecond line\n' > welcome.txt
mkdir -p src/Pictures
printf '[Layout]\nName=Test\n' > src/Azerty.kbl
printf 'BM picture' > src/Pictures/key.bmp
: > src/empty.kbl
build() {  # build OUT [ARGS...] FILE...: the usual stub, version and welcome text
  out=$1; shift
  "$kvpak" build -o "$out" --stub stub.exe --requires 4.1 --welcome-file welcome.txt "$@"
}

# --- Building, listing, verifying, extracting ---------------------------------------------------
expect 0 "build" build p.exe --root src src
# Off a terminal the only words on standard error are the folders the installer will not make.
[ "$(cat "$log/err")" = "kvpak: warning: p.exe: the installer creates no folders: the destination must already hold Pictures" ] ||
  fail "a build that is not on a terminal printed other things on standard error: $(cat "$log/err")"
expect 0 "build again" build p2.exe --root src src
cmp -s p.exe p2.exe || fail "two builds of the same input differ"
head -c "$(wc -c < stub.exe)" p.exe | cmp -s - stub.exe || fail "the stub is not copied unchanged"
ls -a | grep -q kvpak && fail "a temporary file was left beside the package: $(ls -a)"

expect 0 "list" "$kvpak" list p.exe
# The id: the SHA-256 of the payload, the marker through the end of the stream (nothing follows it).
id=$(tail -c +"$(($(wc -c < stub.exe) + 1))" p.exe | sha256sum | cut -d' ' -f1)
printf 'Required version: 4.1\nWelcome text:\nWelcome\nSecond line\nEntries: 3\n  19\tAzerty.kbl\n  10\tPictures\\key.bmp\n  0\tempty.kbl\nId: %s\nBound: no (the stub carries no payload id)\n' "$id" > "$log/want"
cmp -s "$log/out" "$log/want" || fail "list output: $(cat "$log/out")"
expect 0 "verify" "$kvpak" verify p.exe
says "must already hold Pictures" "verify names the folders the entries go into"
expect 0 "extract" "$kvpak" extract p.exe out
cmp -s out/Pictures/key.bmp src/Pictures/key.bmp && cmp -s out/Azerty.kbl src/Azerty.kbl && [ -f out/empty.kbl ] ||
  fail "extracted files differ"
[ "$(snapshot out | grep -c kvpak)" -eq 0 ] || fail "extract left a staged file behind"
# A file at an entry's name stops the extraction before anything is written; --overwrite replaces
# the files (each by a rename).
rm out/Azerty.kbl out/Pictures/key.bmp
printf 'old' > out/empty.kbl
before=$(snapshot out)
expect 1 "extract over an earlier file" "$kvpak" extract p.exe out
says "out/empty.kbl exists; nothing was extracted (--overwrite replaces files)" "extract names the file it keeps"
[ "$(snapshot out)" = "$before" ] || fail "extract over an earlier file changed the folder: $(snapshot out)"
expect 0 "extract --overwrite" "$kvpak" extract --overwrite p.exe out
cmp -s out/Azerty.kbl src/Azerty.kbl && [ ! -s out/empty.kbl ] || fail "extract --overwrite did not replace an earlier file"
expect 0 "build --requires \"\"" "$kvpak" build -o any.exe --stub stub.exe --requires "" --welcome-file welcome.txt --root src src
expect 0 "list a package for any host" "$kvpak" list any.exe
head -1 "$log/out" | grep -qx 'Required version: ' || fail "the empty required version: $(head -1 "$log/out")"

# --- A failed build leaves every file as it was --------------------------------------------------
mkdir -p odd folder
printf 'x' > odd/nul.kbl
printf 'keep' > folder/inside.txt
mkfifo fifo.exe
ln -s p.exe link.exe
ln -s /dev/null devnull.exe
ln -s /proc/self/fd/1 stdout.exe
cp p.exe old.exe
# label | -o | what else is given (after the usual stub, version and welcome text) | words
while IFS='|' read -r label out args words; do
  before=$(snapshot .)
  # shellcheck disable=SC2086 # the arguments are words on purpose
  expect 1 "failed build: $label" build "$out" $args
  says "$words" "failed build: $label"
  [ "$(snapshot .)" = "$before" ] || fail "failed build: $label: files changed"
done <<'EOF'
a refused name over an existing package|old.exe|--root odd odd|names a device
a file given twice|old.exe|--root src src/Azerty.kbl src/Azerty.kbl|"Azerty.kbl" is given twice
a file given again inside a folder given|old.exe|--root src src src/Azerty.kbl|"Azerty.kbl" is given twice
a missing input over an existing package|old.exe|--root src src/missing.kbl|no such file or folder
a file outside the root|old.exe|--root src welcome.txt|is not inside the root folder
-o that is the stub|stub.exe|--root src src|is the stub
-o that is an input|src/Azerty.kbl|--root src src|among the files to pack
-o that is the welcome text|welcome.txt|--root src src|is the welcome file
-o that is a folder|folder|--root src src|is a folder
-o that ends in a separator|folder/|--root src src|names a folder
-o that is a fifo|fifo.exe|--root src src|not a regular file
-o that is a link to a package|link.exe|--root src src|is a symbolic link
-o that is a link to a device|devnull.exe|--root src src|is a symbolic link
-o that is a link to standard output|stdout.exe|--root src src|is a symbolic link
-o in a folder that does not exist|nowhere/p.exe|--root src src|cannot write nowhere/p.exe
EOF
before=$(snapshot .)
expect 1 "--requires the code page cannot hold" "$kvpak" build -o old.exe --stub stub.exe --requires "$(printf '4.1 \305\236')" \
  --welcome-file welcome.txt --root src src
says 'which code page 1252 cannot hold' "--requires the code page cannot hold"
[ "$(snapshot .)" = "$before" ] || fail "--requires the code page cannot hold: files changed"

# --- Inputs: links, files that are not regular, texts --------------------------------------------
mkdir -p linked/Real outside
printf 'secret' > outside/secret.txt
printf 'r' > linked/Real/r.kbl
while IFS='|' read -r label make given words; do
  rm -rf in && cp -R linked in
  sh -c "$make"
  expect 1 "input: $label" build r.exe --root in "$given"
  says "$words" "input: $label"
  [ ! -e r.exe ] || fail "input: $label: a package was written"
done <<'EOF'
a file link to outside the root|ln -s ../outside/secret.txt in/secret.kbl|in|is a symbolic link
a file link inside the root|ln -s Real/r.kbl in/again.kbl|in|is a symbolic link
a folder link to outside the root|ln -s ../outside in/Out|in|is a symbolic link
a folder link inside the root|ln -s Real in/Again|in|is a symbolic link
a link given as a file|ln -s Real/r.kbl in/given.kbl|in/given.kbl|is a symbolic link
a file below a folder link|ln -s ../outside in/Out|in/Out/secret.txt|is a symbolic link
a fifo in the tree|mkfifo in/fifo.kbl|in|neither a regular file nor a folder
a name Windows takes for two parts|printf x > 'in/a\b.kbl'|in|holds a backslash
a name that is not UTF-8|printf x > "in/$(printf 'caf\351.kbl')"|in|not UTF-8
two names Windows writes as one file|printf x > in/a.kbl && printf y > in/a.kbl.|in|is given twice (as "a.kbl"
a folder of dots only|mkdir in/... && printf x > in/.../a.kbl|in|a part of dots and blanks only
a file over 2 GiB (a hole, refused before it is read)|truncate -s 2147483648 in/big.kbl|in|is larger than 2147483647 bytes
EOF
rm -rf in

# Names Windows writes under another name: built, with a warning naming the file written.
while IFS='|' read -r label make words; do
  rm -rf in && mkdir in
  sh -c "$make"
  expect 0 "input: $label" build r.exe --root in in
  says "$words" "input: $label"
  rm -f r.exe
done <<'EOF'
a name ending in a dot|printf x > in/a.kbl.|in/a.kbl.: the name will be written as "a.kbl"
a name ending in blanks and dots|printf x > 'in/a.kbl. '|will be written as "a.kbl"
a folder ending in a dot|mkdir in/Sub. && printf x > in/Sub./a.kbl|will be written as "Sub\a.kbl"
EOF
rm -rf in

# A package that would reach 2 GiB (two holes stored as they are): refused as the bytes reach the
# limit, the earlier package at -o kept and the part written removed.
mkdir holes && truncate -s 1100000000 holes/a.kbl holes/b.kbl
printf 'earlier' > r.exe
expect 1 "a package of 2 GiB" build r.exe --level 0 --root holes holes
says "a package file must stay under 2 GiB" "a package of 2 GiB"
[ "$(cat r.exe)" = earlier ] || fail "a package of 2 GiB: the earlier package at -o changed"
ls -a | grep -q kvpak && fail "a package of 2 GiB: a temporary file was left: $(ls -a)"
rm -rf holes r.exe

timeout 10 "$kvpak" build -o r.exe --stub stub.exe --requires 4 --welcome-file /dev/zero --root src src >"$log/out" 2>"$log/err"
rc=$?
[ $rc -eq 1 ] || fail "--welcome-file /dev/zero: exit $rc"
says "not a regular file" "--welcome-file /dev/zero"
head -c 1048577 /dev/zero | tr '\0' 'w' > huge.txt
head -c 65536 /dev/zero | tr '\0' 'w' > long.txt
printf 'caf\351\n' > latin1.txt
printf 'Ünïcödé: \342\202\254 but \305\236 too\n' > turkish.txt
printf '\357\273\277BOM\r\nline\r\rend\n\n' > bom.txt
# label | welcome file | words
while IFS='|' read -r label text words; do
  expect 1 "welcome: $label" "$kvpak" build -o r.exe --stub stub.exe --requires 4 --welcome-file "$text" --root src src
  says "$words" "welcome: $label"
done <<'EOF'
over 1 MiB|huge.txt|at most 1048576
over 65535 bytes once converted|long.txt|at most 65535
not UTF-8|latin1.txt|not UTF-8
a character code page 1252 cannot hold|turkish.txt|"Ş" (line 1)
a folder|src|is a folder
EOF
expect 0 "welcome with a BOM and CR LF" "$kvpak" build -o bom.exe --stub stub.exe --requires 4 --welcome-file bom.txt --root src src
expect 0 "list it" "$kvpak" list --json bom.exe
python3 -c 'import json,sys; w=json.load(open(sys.argv[1]))["welcome"]; sys.exit(w != "BOM\rline\r\rend")' "$log/out" ||
  fail "the welcome text's BOM and line ends: $(cat "$log/out")"

# Stubs: one that is signed, one that holds a payload, ones whose last bytes hide the marker.
expect 1 "a signed stub" "$kvpak" build -o r.exe --stub fixtures/signed-stub.exe --requires 4 --welcome-file welcome.txt --root src src
says "sign the finished package" "a signed stub"
for ending in k kav kavinto_exepak_startdat; do
  { cat stub.exe; printf '%s' "$ending"; } > badstub.exe
  expect 1 "a stub ending in $ending" "$kvpak" build -o r.exe --stub badstub.exe --requires 4 --welcome-file welcome.txt --root src src
  says "would not find the payload" "a stub ending in $ending"
done
expect 1 "a stub that holds a payload" "$kvpak" build -o r.exe --stub p.exe --requires 4 --welcome-file welcome.txt --root src src
[ ! -e r.exe ] || fail "a refused build left its output behind"
# Files that are not the installer: a Linux program, a text, a console program (as kvpak.exe is),
# a Windows program without the installer's marker.
# label | stub | words
while IFS='|' read -r label given words; do
  expect 1 "a stub that is $label" "$kvpak" build -o r.exe --stub "$given" --requires 4 --welcome-file welcome.txt --root src src
  says "$words" "a stub that is $label"
  [ ! -e r.exe ] || fail "a stub that is $label: a package was written"
done <<EOF
a Linux program|$kvpak|is not a Windows program
a text|welcome.txt|is not a Windows program
a console program|fixtures/console-stub.exe|is a console program
a program without the marker|fixtures/unmarked-stub.exe|not the Kavinto installer
EOF

# --- The installer shipped with kvpak, and kvpak's version ------------------------------------------
mkdir -p shipped
cp "$kvpak" shipped/kvpak
expect 0 "--version" shipped/kvpak --version
head -1 "$log/out" | grep -qx 'kvpak [0-9.]*' || fail "--version: $(cat "$log/out")"
grep -qF "$PWD/shipped/KVPak.exe" "$log/out" || fail "--version does not name the default stub: $(cat "$log/out")"
expect 1 "no --stub and no installer beside kvpak" shipped/kvpak build -o d.exe --requires 4.1 --welcome-file welcome.txt --root src src
says "the installer shipped with kvpak; --stub names another" "no --stub and no installer beside kvpak"
cp stub.exe shipped/KVPak.exe
expect 0 "no --stub: the installer beside kvpak" shipped/kvpak build -o d.exe --requires 4.1 --welcome-file welcome.txt --root src src
cmp -s d.exe p.exe || fail "the package built on the default stub differs from the one built with --stub"

# --- Files left out and files packed by mistake -------------------------------------------------------
mkdir -p mess/.git/objects mess/Pictures
printf 'a' > mess/a.kbl
printf 'p' > mess/Pictures/p.png
printf 'ref' > mess/.git/HEAD
printf 'o' > mess/.git/objects/1
printf 'ds' > mess/.DS_Store
printf 'ds' > mess/Pictures/Thumbs.db
printf 'old' > mess/a.kbl~
printf 'bak' > mess/Pictures/p.png.bak
expect 0 "build with files packed by mistake" build m.exe --root mess mess
for words in "mess/.DS_Store (macOS folder settings) will be installed too; --exclude '.DS_Store' leaves it out" \
    "mess/.git/HEAD and 1 more (Git data) will be installed too; --exclude '.git' leaves them out" \
    "(Windows thumbnail caches)" "(editor backups)"; do
  says "$words" "the warnings about files packed by mistake"
done
# label | --exclude options (not expanded by the shell) | the entries left, as list shows them
set -f
while IFS='|' read -r label options left; do
  # shellcheck disable=SC2086 # the options are words on purpose
  expect 0 "--exclude: $label" build m.exe --root mess $options mess
  "$kvpak" list m.exe | sed -n 's/^  [0-9]*\t//p' | tr '\n' ' ' > "$log/entries"
  [ "$(cat "$log/entries")" = "$left" ] || fail "--exclude: $label: $(cat "$log/entries")"
done <<'EOF'
a folder, a name, a pattern|--exclude .git --exclude .ds_store --exclude *~ --exclude thumbs.db|Pictures\p.png Pictures\p.png.bak a.kbl 
a path below the root|--exclude Pictures/*.bak --exclude .git/objects|.DS_Store .git\HEAD Pictures\Thumbs.db Pictures\p.png a.kbl a.kbl~ 
a folder by its path|--exclude /Pictures/|.DS_Store .git\HEAD .git\objects\1 a.kbl a.kbl~ 
a question mark|--exclude ?.kbl*|.DS_Store .git\HEAD .git\objects\1 Pictures\Thumbs.db Pictures\p.png Pictures\p.png.bak 
EOF
set +f
expect 1 "--exclude that leaves nothing" build m.exe --root mess --exclude '*' mess
says "no files to pack" "--exclude that leaves nothing"
# A folder left out is not walked: a link in it refuses the build only when it is packed.
ln -s /etc/passwd mess/.git/objects/link
expect 1 "a link in a folder that is packed" build m.exe --root mess mess
says "is a symbolic link" "a link in a folder that is packed"
expect 0 "a link in a folder left out" build m.exe --root mess --exclude .git mess
rm mess/.git/objects/link

# --- Folders the destination must hold -----------------------------------------------------------------
expect 0 "entries in a folder, --root left out" build f.exe src/Azerty.kbl src/Pictures/key.bmp
says "must already hold src, src\\Pictures (--root DIR stores the names relative to DIR)" "--root left out"
expect 0 "verify them" "$kvpak" verify f.exe
says "must already hold src, src\\Pictures" "verify names the folders"

# --- An input that cannot be read is named before anything is compressed ---------------------------
mkdir -p locked
printf 'big' > locked/a.kbl
printf 'secret' > locked/z.kbl
chmod 000 locked/z.kbl
# As root every file can be read: kvpak then runs as nobody, who can read all but z.kbl.
as_user=""
if [ "$(id -u)" -eq 0 ]; then
  as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
  chmod 755 "$work" "$work/t" locked
fi
before=$(snapshot .)
# shellcheck disable=SC2086 # the prefix is words on purpose
$as_user "$kvpak" build -o locked.exe --stub stub.exe --requires 4 --welcome-file welcome.txt --root locked locked \
  >"$log/out" 2>"$log/err"
rc=$?
[ $rc -eq 1 ] || fail "an unreadable input: exit $rc"
says "locked/z.kbl cannot be read: Permission denied" "an unreadable input"
grep -q "changed" "$log/err" && fail "an unreadable input is reported as changed: $(cat "$log/err")"
[ "$(snapshot .)" = "$before" ] || fail "an unreadable input: files changed"
chmod 644 locked/z.kbl

# --- Names outside ASCII --------------------------------------------------------------------------
mkdir -p names
printf 'c' > names/café.kbl
printf 'f' > names/Français.kbl
expect 0 "build café and Français" build names.exe --root names names
expect 0 "list them" "$kvpak" list names.exe
grep -qx "$(printf '  1\tFrançais.kbl')" "$log/out" && grep -qx "$(printf '  1\tcafé.kbl')" "$log/out" ||
  fail "list does not show the names in UTF-8: $(cat "$log/out")"
python3 - names.exe <<'PY' || fail "the names are not stored in code page 1252"
import sys, zlib
data = open(sys.argv[1], "rb").read()
content = zlib.decompress(data[data.index(b"kavinto_exepak_startdata") + 24:])
assert "café.kbl".encode("cp1252") in content and "Français.kbl".encode("cp1252") in content, content
assert "café".encode("utf-8") not in content
PY
expect 0 "extract them" "$kvpak" extract names.exe names-out
[ "$(cat names-out/café.kbl)" = c ] && [ "$(cat names-out/Français.kbl)" = f ] || fail "extract wrote other names: $(ls names-out)"
printf 't' > 'names/Türkçe Ş.kbl'
expect 1 "a name code page 1252 cannot hold" build tr.exe --root names names
says 'holds "Ş", which code page 1252 cannot hold' "a name outside code page 1252"
expect 0 "the same name in code page 1254" build tr.exe --codepage 1254 --root names names
expect 0 "list it in code page 1254" "$kvpak" list --codepage 1254 tr.exe
grep -qF 'Türkçe Ş.kbl' "$log/out" || fail "list --codepage 1254: $(cat "$log/out")"
expect 0 "verify it in code page 1254" "$kvpak" verify --codepage 1254 tr.exe
expect 0 "extract it in code page 1254" "$kvpak" extract --codepage 1254 tr.exe tr-out
[ -f 'tr-out/Türkçe Ş.kbl' ] || fail "extract --codepage 1254 wrote other names: $(ls tr-out)"
expect 2 "an unknown code page" "$kvpak" list --codepage 437 tr.exe

# --- list --json ------------------------------------------------------------------------------------
expect 0 "list --json" "$kvpak" list --json names.exe
python3 - "$log/out" <<'PY' || fail "list --json: $(cat "$log/out")"
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
assert doc["codePage"] == 1252 and doc["requiredVersion"] == "4.1", doc
assert doc["welcome"] == "Welcome\rSecond line", doc
assert doc["entryCount"] == 2 and doc["problems"] == [], doc
assert doc["entries"] == [{"name": "Français.kbl", "size": 1}, {"name": "café.kbl", "size": 1}], doc
PY
expect 0 "list --json of a package the installer refuses" "$kvpak" list --json fixtures/dotdot-inside.exe
python3 - "$log/out" <<'PY' || fail "list --json with a refused entry: $(cat "$log/out")"
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
assert [e["name"] for e in doc["entries"]] == ["a.kbl", "Sub\\..\\..\\evil.kbl"], doc
assert "problem" not in doc["entries"][0] and "leaves" in doc["entries"][1]["problem"], doc
assert doc["problems"][0]["entry"] == 2, doc
PY
# Bytes after the stream are no problem (the installer ignores them): a warning, on standard error.
expect 0 "list --json of a package with bytes after its stream" "$kvpak" list --json fixtures/bytes-after-stream.exe
python3 - "$log/out" <<'PY' || fail "list --json with bytes after the stream: $(cat "$log/out")"
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
assert len(doc["entries"]) == 2 and doc["problems"] == [] and doc["id"], doc
PY
says "warning" "list --json of a package with bytes after its stream"
says "bytes follow the compressed stream" "list --json of a package with bytes after its stream"
expect 1 "list --json of a damaged package" "$kvpak" list --json fixtures/bad-checksum.exe
[ ! -s "$log/out" ] || fail "list --json printed a document for a damaged package"

# --- verify applies the installer's rules; extract refuses what verify refuses -------------------
while IFS="$(printf '\t')" read -r case words; do
  case "$words" in
    -|warns:*|register-refuses:*)
      expect 0 "verify $case" "$kvpak" verify "fixtures/$case.exe"
      [ "$words" = - ] || says "${words#*: }" "verify $case"
      expect 0 "extract $case" "$kvpak" extract "fixtures/$case.exe" "x-$case"
      continue;;
  esac
  expect 1 "verify $case" "$kvpak" verify "fixtures/$case.exe"
  says "$words" "verify $case"
  # Into a new folder: nothing is left, not even the folder. Into one with files: they stay.
  expect 1 "extract $case" "$kvpak" extract "fixtures/$case.exe" "x-$case"
  [ ! -e "x-$case" ] || fail "extract $case left $(find "x-$case")"
  mkdir -p kept && printf 'kept' > kept/a.kbl && before=$(snapshot kept)
  expect 1 "extract $case into a folder with files" "$kvpak" extract --overwrite "fixtures/$case.exe" kept
  [ "$(snapshot kept)" = "$before" ] || fail "extract $case changed the folder: $(snapshot kept)"
done < "$log/fixtures.txt"
[ "$(cat x-good/Sub/b.png)" = "picture b" ] || fail "the good package was not extracted whole"
# extract writes what the installer writes: the name as Windows takes it.
[ "$(ls -A x-ends-in-dot x-folder-ends-in-dot/Sub)" = "$(printf 'x-ends-in-dot:\na.kbl\n\nx-folder-ends-in-dot/Sub:\na.kbl')" ] ||
  fail "names ending in a dot were not extracted as written: $(ls -AR x-ends-in-dot x-folder-ends-in-dot)"

# Packages made by kvpak, damaged: a flipped checksum byte, cut short, a changed byte of stored data.
"$kvpak" build -o stored.exe --stub stub.exe --requires 4 --welcome-file welcome.txt --level 0 --root src src >/dev/null 2>&1
flip() {  # flip FILE OFFSET: changes one byte
  byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  printf "$(printf '\\%03o' $(((byte + 1) % 256)))" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}
size=$(wc -c < p.exe)
stub_size=$(wc -c < stub.exe)
cp p.exe trailer.exe && flip trailer.exe $((size - 1))
cp stored.exe stored-data.exe && flip stored-data.exe $(($(wc -c < stored.exe) - 30))
head -c $((size - 1)) p.exe > cut-last.exe
head -c $((stub_size + 40)) p.exe > cut-early.exe
head -c $((stub_size + 24)) p.exe > cut-marker.exe
for damaged in trailer stored-data cut-last cut-early cut-marker; do
  expect 1 "verify $damaged" "$kvpak" verify $damaged.exe
  expect 1 "extract $damaged" "$kvpak" extract $damaged.exe "x-$damaged"
  [ ! -e "x-$damaged" ] || fail "extract $damaged left $(find "x-$damaged")"
done

# Packages that are not regular files: refused at once, never read without end.
for given in /dev/zero fifo.exe src; do
  timeout 10 "$kvpak" verify "$given" >"$log/out" 2>"$log/err"
  rc=$?
  [ $rc -eq 1 ] || fail "verify $given: exit $rc ($(cat "$log/err"))"
done

# --- Links planted in the destination -------------------------------------------------------------
rm -rf outside && mkdir -p outside/dir && printf 'outside' > outside/target.txt
# label | how DIR is prepared (run in DIR) | the exit wanted
while IFS='|' read -r label make want; do
  rm -rf dest && mkdir dest
  (cd dest && sh -c "$make")
  before_dest=$(snapshot dest)
  before_outside=$(snapshot outside)
  expect "$want" "links in DIR: $label" "$kvpak" extract --overwrite p.exe dest
  [ "$(snapshot outside)" = "$before_outside" ] || fail "links in DIR: $label: something outside changed"
  if [ "$want" -ne 0 ]; then
    [ "$(snapshot dest)" = "$before_dest" ] || fail "links in DIR: $label: DIR changed: $(snapshot dest)"
  fi
done <<'EOF'
a file link at a name|ln -s ../outside/target.txt Azerty.kbl|1
a dangling link at a name|ln -s ../outside/new.txt Azerty.kbl|1
a folder link on the way|ln -s ../outside/dir Pictures|1
a folder link on the way, to a folder inside|mkdir Real && ln -s Real Pictures|1
a fifo at a name|mkfifo empty.kbl|1
a folder at a name|mkdir -p Azerty.kbl/inside|1
a hard link at a name|ln ../outside/target.txt Azerty.kbl|0
EOF
cmp -s dest/Azerty.kbl src/Azerty.kbl || fail "a hard link at a name: the entry is not in place"
# DIR itself may be a link: it is followed.
rm -rf real && mkdir real && ln -s real dirlink
expect 0 "DIR that is a link" "$kvpak" extract p.exe dirlink
[ -f real/Azerty.kbl ] || fail "DIR that is a link: the files are not where it leads"

# Output that cannot be written is a failure, not a success.
if [ -w /dev/full ]; then
  "$kvpak" list p.exe > /dev/full 2>"$log/err"
  rc=$?
  [ $rc -eq 1 ] || fail "list into a full disk: exit $rc"
fi

# --- Usage and help ---------------------------------------------------------------------------------
expect 2 "no command" "$kvpak"
expect 2 "unknown command" "$kvpak" pack p.exe
expect 2 "build without -o" "$kvpak" build --stub stub.exe --requires 4 --welcome-file welcome.txt src
expect 2 "bad level" build r.exe --level 10 src
expect 2 "unknown option" "$kvpak" verify --fast p.exe
expect 2 "list without a package" "$kvpak" list
for command in build list extract verify; do
  expect 0 "$command --help" "$kvpak" "$command" --help
  grep -q "usage: kvpak $command" "$log/out" || fail "$command --help shows no usage"
done

[ "$failures" -eq 0 ] && echo "kvpak command line: all checks passed"
exit "$([ "$failures" -eq 0 ] && echo 0 || echo 1)"
