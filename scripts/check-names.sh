#!/usr/bin/env bash
# Checks the service's names against its style (service/.clang-tidy, docs/style.md) with clang-tidy, on every .cpp of
# service/ and the service headers they include. Needs a configured native build (its compile_commands.json).
# Usage: scripts/check-names.sh [build folder, default build/native]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/native}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "check-names: no $build/compile_commands.json; configure the native preset first" >&2
  exit 2
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# The service is built with g++; clang-tidy need not know g++'s own warning options.
find service -name '*.cpp' -print0 | sort -z |
  xargs -0 -P "$(nproc)" -n 8 clang-tidy -p "$build" --quiet --header-filter='/service/' \
    --extra-arg=-Wno-unknown-warning-option >"$log" 2>/dev/null || true
if grep -q -E 'readability-identifier-naming|clang-diagnostic-error' "$log"; then
  echo "check-names: names that do not follow the service's style (docs/style.md), or files clang-tidy cannot read:" >&2
  grep -E '(warning|error):.*(readability-identifier-naming|clang-diagnostic-error)' "$log" | sort -u >&2
  exit 1
fi
echo "check-names: the service's names follow its style"
