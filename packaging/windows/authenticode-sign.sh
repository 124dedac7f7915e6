#!/bin/sh
# Signs Windows executables in place with Authenticode (SHA-256) through osslsigncode; an existing signature is
# replaced. Used by the build for the agent and devcon, and by makensis for the installer and its uninstaller.
# Usage: authenticode-sign.sh --cert PEM --key PEM [--pass-file FILE] [--timestamp URL] [--description TEXT] FILE...
set -eu

cert= key= pass_file= timestamp= description=
while [ $# -gt 0 ]; do
  case $1 in
    --cert) cert=$2; shift 2 ;;
    --key) key=$2; shift 2 ;;
    --pass-file) pass_file=$2; shift 2 ;;
    --timestamp) timestamp=$2; shift 2 ;;
    --description) description=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "authenticode-sign.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ -z "$cert" ] || [ -z "$key" ] || [ $# -eq 0 ]; then
  echo "usage: authenticode-sign.sh --cert PEM --key PEM [--pass-file FILE] [--timestamp URL] [--description TEXT] FILE..." >&2
  exit 2
fi

# Signs one file into FILE.signing, then puts it in place of FILE.
sign_one() {
  file=$1
  set -- sign -h sha256 -certs "$cert" -key "$key"
  [ -z "$pass_file" ] || set -- "$@" -readpass "$pass_file"
  [ -z "$timestamp" ] || set -- "$@" -ts "$timestamp"
  [ -z "$description" ] || set -- "$@" -n "$description"
  rm -f "$file.signing"
  if ! osslsigncode "$@" -in "$file" -out "$file.signing" >/dev/null; then
    rm -f "$file.signing"
    echo "authenticode-sign.sh: signing $file failed" >&2
    exit 1
  fi
  mv -f "$file.signing" "$file"
}

for file in "$@"; do
  sign_one "$file"
done
