#!/usr/bin/env bash
# Fails on any tracked C++ file that .clang-format would change, naming each one.
set -euo pipefail
cd "$(dirname "$0")/.."

report=$(git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run 2>&1 || true)
mapfile -t unformatted < <(grep -oE '^[^:]+:[0-9]+:[0-9]+: (warning|error):' <<<"$report" | cut -d: -f1 | sort -u)
if [ ${#unformatted[@]} -ne 0 ]; then
  echo "not formatted (fix with: clang-format -i FILE):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "format: all C++ files match .clang-format"
