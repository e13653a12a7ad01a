#!/bin/sh
# kvpak build warns when the welcome text takes more lines than its page shows at 96 DPI, saying
# how many it takes and how many the page shows, and when it holds a single "&" (the installer shows
# none there but underlines the next character); a text that fits builds without a word.
# usage: kvpak_welcome_test.sh PATH-TO-KVPAK
set -u
kvpak=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
python3 "$here/kvpak_fixtures.py" fixtures > /dev/null || fail "the fixtures could not be made"
printf '[Layout]\n' > a.kbl
build() {  # build WELCOME-FILE: exit 0 wanted, standard error in err (standard output dropped)
  "$kvpak" build -o p.exe --stub fixtures/stub.exe --requires 4 --welcome-file "$1" a.kbl > /dev/null 2> err ||
    fail "build with $1: exit $? ($(cat err))"
}

# Eight short lines fill the page (13 pixels a line in 109); a ninth does not fit, nor do long
# lines that wrap (each of these takes three lines of the page).
printf 'Line 1\nLine 2\nLine 3\nLine 4\nLine 5\nLine 6\nLine 7\nLine 8\n' > eight.txt
build eight.txt
[ ! -s err ] || fail "a welcome text that fits was warned about: $(cat err)"
{ cat eight.txt; printf 'Line 9\n'; } > nine.txt
build nine.txt
grep -qF 'warning: the welcome text takes about 9 lines on its page, which shows 8 at 96 DPI' err ||
  fail "nine lines: $(cat err)"
long="This package adds the French, Breton, Basque and Occitan layouts to Kavinto Virtual Keyboard, with the pictures of their keys and a layout for the logon screen of every user"
printf '%s\n%s\n%s\n' "$long" "$long" "$long" > wrapped.txt
build wrapped.txt
grep -qF 'takes about 9 lines on its page, which shows 8' err || fail "wrapped lines: $(cat err)"
# "&&" shows one "&"; a single one is named by its line.
printf 'Keys && pictures\n' > doubled.txt
build doubled.txt
[ ! -s err ] || fail "a welcome text with \"&&\" was warned about: $(cat err)"
printf 'Layouts\nKeys & pictures\n' > single.txt
build single.txt
grep -qF 'warning: line 2 of the welcome text has a single "&"' err || fail "single &: $(cat err)"
[ -f p.exe ] || fail "no package was written"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
