#!/usr/bin/env bash
# Installs playwright-core (the browser driver library only; it downloads no browser) at a pinned version
# into build/playwright (never committed). The service's selection-page test drives Debian's chromium with it.
# Idempotent and quiet when it is there.
set -euo pipefail

version=1.66.0
root="$(cd "$(dirname "$0")/.." && pwd)"
dest="$root/build/playwright"

installed=$(cat "$dest/version" 2>/dev/null || true)
if [ "$installed" = "$version" ] && [ -f "$dest/node_modules/playwright-core/package.json" ]; then
  exit 0
fi

echo "installing playwright-core@$version into $dest"
rm -rf "$dest"
mkdir -p "$dest"
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --prefix "$dest" --no-save --no-package-lock --no-audit --no-fund \
  --ignore-scripts --loglevel=error "playwright-core@$version" >/dev/null
echo "$version" >"$dest/version"
