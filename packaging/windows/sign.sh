#!/usr/bin/env bash
# Signs Windows programs and installers in place with Authenticode (osslsigncode), when the
# build is given a certificate in the environment; says that it skips signing otherwise.
#
#   TK_SIGN_PKCS12          the certificate and its private key, a PKCS#12 file (.p12, .pfx)
#   TK_SIGN_PASSWORD_FILE   a file holding the PKCS#12 file's password (none: no password)
#   TK_SIGN_TIMESTAMP_URL   an RFC 3161 time-stamp server, so the signature outlives the
#                           certificate (none: no time stamp)
#
# The password is read from a file, never taken as an argument, so that it shows in no process
# list. Usage: sign.sh FILE...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 FILE..." >&2; exit 2; }

if [ -z "${TK_SIGN_PKCS12:-}" ]; then
  names=$(for file in "$@"; do basename "$file"; done | tr '\n' ' ')
  echo "sign.sh: signing skipped, no certificate given (TK_SIGN_PKCS12): ${names% }"
  exit 0
fi
[ -r "$TK_SIGN_PKCS12" ] || { echo "sign.sh: cannot read TK_SIGN_PKCS12=$TK_SIGN_PKCS12" >&2; exit 1; }
command -v osslsigncode >/dev/null || { echo "sign.sh: osslsigncode is not installed" >&2; exit 1; }
args=(-pkcs12 "$TK_SIGN_PKCS12" -h sha256 -n "TK4D9P")
if [ -n "${TK_SIGN_PASSWORD_FILE:-}" ]; then
  [ -r "$TK_SIGN_PASSWORD_FILE" ] ||
    { echo "sign.sh: cannot read TK_SIGN_PASSWORD_FILE=$TK_SIGN_PASSWORD_FILE" >&2; exit 1; }
  args+=(-readpass "$TK_SIGN_PASSWORD_FILE")
fi
[ -z "${TK_SIGN_TIMESTAMP_URL:-}" ] || args+=(-ts "$TK_SIGN_TIMESTAMP_URL")

for file in "$@"; do
  signed="$file.signed"
  rm -f "$signed"
  if ! osslsigncode sign "${args[@]}" -in "$file" -out "$signed" >"$signed.log" 2>&1; then
    cat "$signed.log" >&2
    rm -f "$signed" "$signed.log"
    echo "sign.sh: signing $file failed" >&2
    exit 1
  fi
  rm -f "$signed.log"
  # Keep the file's mode; the signed copy replaces it in one step.
  chmod --reference="$file" "$signed"
  mv -f "$signed" "$file"
  echo "sign.sh: signed $(basename "$file")"
done
