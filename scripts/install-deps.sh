#!/usr/bin/env bash
# Installs every Debian package the builds, tests and the local service need. Idempotent and quiet when all is there.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang clang-format clang-tidy libclang-rt-14-dev
  mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev
  zlib1g-dev libgtest-dev libgmock-dev googletest libbenchmark-dev libpugixml-dev
  libboost-dev libarchive-dev libsqlite3-dev libpq-dev
  postgresql haproxy
  wine64 xvfb xauth
  python3 python3-pyftpdlib python3-prometheus-client python3-pytest curl
  openssl libssl-dev
  zip unzip gcab dmidecode
  nodejs chromium libnss3-tools
  nsis osslsigncode dpkg-dev help2man lintian
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
install_npm_tools() {
  "$(dirname "$0")/install-7zip.sh"
  "$(dirname "$0")/install-playwright.sh"
}
[ ${#missing[@]} -eq 0 ] && { install_npm_tools; exit 0; }

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
install_npm_tools
