#!/usr/bin/env bash
# The test command: installs what is missing, configures and builds the three presets, runs the native and
# the Windows (under Wine) tests and a short fuzzing of every parser of outside input. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
for preset in native win64 win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
done

status=0
ctest --preset native -j "$(nproc)" || status=1
ctest --preset win64 || status=1
./scripts/fuzz-smoke.sh || status=1
exit $status
