#!/bin/sh
# Signing end to end: a throwaway self-signed certificate, a package signed after its payload was
# appended (verified by osslsigncode, payload still read) and a stub signed before the payload was
# appended (the payload must not count).
# usage: kvpak_signing_test.sh KVPAK SIGNED_PAYLOAD_CHECK SIGN_PACKAGE [STUB]
set -eu
kvpak=$1 check=$2 sign=$3 stub=${4:-}
for tool in osslsigncode openssl; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is missing (script/bootstrap installs it)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A tiny Windows program as the stub when none is given (the real stub works the same way): a
# window program holding the installer's stored marker, which is what kvpak takes for the installer.
if [ -z "$stub" ]; then
  cc=$(command -v i686-w64-mingw32-gcc || command -v x86_64-w64-mingw32-gcc || true)
  [ -n "$cc" ] || { echo "FAIL: no stub given and no mingw compiler" >&2; exit 1; }
  printf '%s\n' '#include <windows.h>' 'const char marker[] = "KAVINTO_EXEPAK_STARTDATA";' \
    'int WINAPI WinMain(HINSTANCE i, HINSTANCE p, LPSTR c, int show) { return marker[show & 1]; }' > "$work/stub.c"
  "$cc" -s -O2 -mwindows -o "$work/stub.exe" "$work/stub.c"
  stub=$work/stub.exe
fi

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Kavinto Test Signing" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

printf 'Signed test package.' > "$work/welcome.txt"
printf 'layout data' > "$work/de.kbl"
build() {  # out stub
  "$kvpak" build -o "$1" --stub "$2" --requires 4.1 --welcome-file "$work/welcome.txt" --root "$work" "$work/de.kbl" >/dev/null
}

# 1. Signed after the payload was appended: verified, and the payload is read as before.
build "$work/pkg.exe" "$stub"
"$sign" "$work/pkg.exe" "$work/cert.pem" "$work/key.pem" "$work/signed.exe" >/dev/null || fail "sign-package failed"
osslsigncode verify -CAfile "$work/cert.pem" -in "$work/signed.exe" >/dev/null || fail "osslsigncode does not accept the package"
"$kvpak" list "$work/signed.exe" > "$work/list.txt" || fail "kvpak list cannot read the signed package"
grep -q 'de.kbl' "$work/list.txt" || fail "kvpak list does not show the entry: $(cat "$work/list.txt")"
"$kvpak" verify "$work/signed.exe" > "$work/verify-signed.txt" || fail "kvpak verify refuses the signed package"
# Signing changes nothing of the payload: the id and the binding stay.
"$kvpak" verify "$work/pkg.exe" > "$work/verify.txt"
[ "$(grep '^Id: \|^Bound: ' "$work/verify-signed.txt")" = "$(grep '^Id: \|^Bound: ' "$work/verify.txt")" ] &&
  grep -q '^Id: ' "$work/verify.txt" || fail "signing changed the id: $(cat "$work/verify.txt" "$work/verify-signed.txt")"
if [ -n "${4:-}" ]; then
  grep -q '^Bound: yes' "$work/verify-signed.txt" || fail "the installer stub is not bound: $(cat "$work/verify-signed.txt")"
fi
"$check" "$work/signed.exe" > "$work/check.txt"
grep -q '^certificate table at' "$work/check.txt" || fail "no certificate table found: $(cat "$work/check.txt")"
grep -q '^payload at' "$work/check.txt" || fail "the signed package's payload does not count: $(cat "$work/check.txt")"
"$check" "$work/pkg.exe" | grep -q '^no certificate table' || fail "the unsigned package has a certificate table"
"$check" "$work/pkg.exe" | grep -q '^payload at' || fail "the unsigned package's payload does not count"

# 2. Signed before the payload was appended: the marker follows the certificate table. kvpak
# refuses to build from a signed stub, so the payload is appended here as another tool would.
"$sign" "$stub" "$work/cert.pem" "$work/key.pem" "$work/signed-stub.exe" >/dev/null || fail "signing the stub failed"
if build "$work/refused.exe" "$work/signed-stub.exe" 2> "$work/refused.txt"; then fail "kvpak built from a signed stub"; fi
grep -q 'sign the finished package' "$work/refused.txt" || fail "unexpected refusal: $(cat "$work/refused.txt")"
[ ! -e "$work/refused.exe" ] || fail "a refused build left a package"
{ cat "$work/signed-stub.exe"; tail -c +"$(($(wc -c < "$stub") + 1))" "$work/pkg.exe"; } > "$work/late.exe"
# The reader treats it as a file without a payload: the first read fails.
if "$kvpak" list "$work/late.exe" > "$work/late.txt" 2>&1; then fail "a payload appended after signing was read"; fi
grep -q 'follows the Authenticode signature' "$work/late.txt" || fail "unexpected failure: $(cat "$work/late.txt")"
if "$kvpak" verify "$work/late.exe" >/dev/null 2>&1; then fail "verify accepts a payload appended after signing"; fi
"$check" "$work/late.exe" > "$work/check.txt"
grep -q '^certificate table at' "$work/check.txt" || fail "no certificate table in the late package"
grep -q '^no payload$' "$work/check.txt" || fail "a payload appended after signing counts: $(cat "$work/check.txt")"
echo "signing: ok"
