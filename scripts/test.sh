#!/usr/bin/env bash
# The test command: installs what is missing, checks the C++ formatting, configures and builds the three presets
# (with the agent's installer, signed with a throwaway certificate, and kelto-service's Debian package), checks the
# agent's layering and the win32 build's signatures, fuzzes every parser of outside input briefly, then runs the
# native and the Windows (under Wine) tests. Exits non-zero on any failure and ends with one line counting the tests
# of both runs.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
status=0
./scripts/check-format.sh || status=1
for preset in native win64 win32; do
  # The shipping build too signs with a throwaway certificate and carries throwaway keys here, unless its build
  # folder names real ones.
  signing=()
  [ "$preset" != win32 ] || signing=(-DKELTO_CODESIGN_THROWAWAY=ON -DKELTO_THROWAWAY_KEYS=ON)
  cmake --preset "$preset" "${signing[@]}" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
done
python3 scripts/check-layering.py build/win64 || status=1
cmake --build --preset win32 --target kelto_verify_signatures || status=1

./scripts/fuzz-smoke.sh || status=1

# The service's tests once more under AddressSanitizer and UBSan; the preset builds only what they need.
cmake --preset native-asan >/dev/null
{ cmake --build --preset native-asan -j "$(nproc)" && ctest --preset native-asan; } || status=1

passed=0 failed=0
for preset in native win64; do
  log=build/$preset/ctest.log
  ctest --preset "$preset" 2>&1 | tee "$log" || status=1
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$summary" ]; then
    status=1
    continue
  fi
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] || status=1
exit $status
