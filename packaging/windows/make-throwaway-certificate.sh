#!/bin/sh
# Makes a throwaway Authenticode chain for builds that test signing: a root (ca.pem) and a code-signing certificate
# issued by it (cert.pem, key.pem). Ten years valid, so a kept build folder does not see it expire; the root's key
# is dropped at once. Never ship anything signed with it.
# Usage: make-throwaway-certificate.sh DIR
set -eu
[ $# -eq 1 ] || { echo "usage: make-throwaway-certificate.sh DIR" >&2; exit 2; }
dir=$1
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey rsa:3072 -nodes -days 3650 -keyout "$work/ca.key" -out "$work/ca.pem" \
  -subj "/O=Kelto/CN=Kelto throwaway test root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:3072 -nodes -keyout "$work/key.pem" -out "$work/cert.csr" \
  -subj "/O=Kelto/CN=Kelto throwaway code signing" 2>/dev/null
printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=codeSigning" >"$work/cert.ext"
openssl x509 -req -days 3650 -in "$work/cert.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -extfile "$work/cert.ext" -out "$work/cert.pem" 2>/dev/null
mv "$work/ca.pem" "$work/cert.pem" "$work/key.pem" "$dir/"
