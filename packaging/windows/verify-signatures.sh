#!/bin/sh
# Checks the Authenticode signature of each file with osslsigncode: the file's digest, and its certificate chain up
# to the roots of --ca (default: the system's). One line a file; fails if any file is unsigned or does not verify.
# Usage: verify-signatures.sh [--ca PEM] FILE...
set -u
ca=
if [ "${1:-}" = --ca ]; then
  ca=$2
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: verify-signatures.sh [--ca PEM] FILE..." >&2; exit 2; }

failed=0
for file in "$@"; do
  if report=$(osslsigncode verify ${ca:+-CAfile "$ca"} -in "$file" 2>&1); then
    signer=$(printf '%s\n' "$report" | sed -n 's/^[[:space:]]*Subject: //p' | head -n 1)
    echo "signed: $file ($signer)"
  else
    echo "NOT SIGNED OR INVALID: $file" >&2
    printf '%s\n' "$report" | tail -n 5 >&2
    failed=1
  fi
done
exit $failed
