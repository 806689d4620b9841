#!/usr/bin/env bash
# The signing step with a certificate made here: a program signed by sign.sh verifies against
# it, a wrong password fails the step and leaves the file as it was, and without a
# certificate the file stays as it was and the step says it skipped.
#   signing.sh PROGRAM SIGN_SCRIPT WORK
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 PROGRAM SIGN_SCRIPT WORK" >&2; exit 2; }
exe=$1 sign=$2 tmp=$3
fail() { echo "signing.sh: $*" >&2; exit 1; }
for tool in openssl osslsigncode; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/windows.sh deps)"
done
[ -f "$exe" ] || fail "no $exe"
rm -rf "$tmp"
mkdir -p "$tmp"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj '/CN=TK4D9P test signing' \
  -addext extendedKeyUsage=codeSigning -keyout "$tmp/key.pem" -out "$tmp/cert.pem" \
  >"$tmp/openssl.log" 2>&1 || { cat "$tmp/openssl.log" >&2; fail "openssl req failed"; }
printf 'test password\n' >"$tmp/pass"
openssl pkcs12 -export -inkey "$tmp/key.pem" -in "$tmp/cert.pem" -out "$tmp/cert.p12" \
  -passout file:"$tmp/pass"

cp "$exe" "$tmp/a.exe"
said=$(env -u TK_SIGN_PKCS12 "$sign" "$tmp/a.exe")
grep -q 'signing skipped, no certificate given' <<<"$said" ||
  fail "sign.sh without a certificate said: $said"
cmp -s "$exe" "$tmp/a.exe" || fail "sign.sh without a certificate changed the file"

TK_SIGN_PKCS12=$tmp/cert.p12 TK_SIGN_PASSWORD_FILE=$tmp/pass "$sign" "$tmp/a.exe" ||
  fail "sign.sh failed with a good certificate"
osslsigncode verify -CAfile "$tmp/cert.pem" -in "$tmp/a.exe" >"$tmp/verify.log" 2>&1 ||
  { cat "$tmp/verify.log" >&2; fail "the signed program does not verify"; }

cp "$exe" "$tmp/b.exe"
printf 'wrong\n' >"$tmp/wrong"
if TK_SIGN_PKCS12=$tmp/cert.p12 TK_SIGN_PASSWORD_FILE=$tmp/wrong "$sign" "$tmp/b.exe"; then
  fail "sign.sh passed with a wrong password"
fi
cmp -s "$exe" "$tmp/b.exe" || fail "a failed signing changed the file"
rm -rf "$tmp"
echo "signing.sh: signed and verified; a wrong password fails; skipped with a message without one"
