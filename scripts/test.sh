#!/usr/bin/env bash
# The test command: installs what is missing, checks the C++ formatting, configures and builds the three presets
# (with the agent's installer, signed with a throwaway certificate, and kelto-service's Debian package), checks the
# agent's layering, the win32 build's signatures and the service's names, fuzzes every parser of outside input briefly, then runs the
# service's tests under AddressSanitizer, then the native and the Windows tests two at a time (under Wine every test
# but the slow ones, which only wait, takes turns through a ctest resource lock). Exits non-zero on any failure and
# ends with the time of each phase, one line counting the tests of both runs and, when any step failed, the names of
# the failed steps.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
phases=()
phase_start=$SECONDS
# Ends the phase begun at the last call (or at the start) under the name given.
phase_done() {
  phases+=("$(printf '%-28s %4d:%02d' "$1" $(((SECONDS - phase_start) / 60)) $(((SECONDS - phase_start) % 60)))")
  phase_start=$SECONDS
}
print_phases() {
  echo "time of each phase (minutes:seconds):"
  printf '  %s\n' "${phases[@]}"
  printf '  %-28s %4d:%02d\n' total $((SECONDS / 60)) $((SECONDS % 60))
}
# Also when a step stops the command early.
trap print_phases EXIT
failed_steps=()
# Marks the run failed and remembers which step failed, so the last lines say why the command exits non-zero.
step_failed() {
  failed_steps+=("$1")
}

./scripts/install-deps.sh
phase_done "install"
./scripts/check-format.sh || step_failed "format check"
phase_done "format check"
for preset in native win64 win32; do
  # The shipping build too signs with a throwaway certificate and carries throwaway keys here, unless its build
  # folder names real ones.
  signing=()
  [ "$preset" != win32 ] || signing=(-DKELTO_CODESIGN_THROWAWAY=ON -DKELTO_THROWAWAY_KEYS=ON)
  cmake --preset "$preset" "${signing[@]}" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  phase_done "build $preset"
done
python3 scripts/check-layering.py build/win64 || step_failed layering
cmake --build --preset win32 --target kelto_verify_signatures || step_failed signatures
phase_done "layering and signatures"

./scripts/fuzz-smoke.sh || step_failed "fuzz smoke"
phase_done "fuzz smoke"

# The service's tests once more under AddressSanitizer and UBSan; the preset builds only what they need.
cmake --preset native-asan >/dev/null
{ cmake --build --preset native-asan -j "$(nproc)" && ctest --preset native-asan -j 2; } || step_failed "tests native-asan"
phase_done "tests native-asan"

passed=0 failed=0
for preset in native win64; do
  if [ "$preset" = win64 ]; then
    # Beside the Wine tests, which mostly wait, at the lowest priority.
    nice -n 19 ./scripts/check-names.sh build/native >build/check-names.log 2>&1 &
    names_check=$!
  fi
  log=build/$preset/ctest.log
  # Two at a time; tests under Wine take turns through a resource lock (see kelto_add_test).
  ctest --preset "$preset" -j 2 2>&1 | tee "$log" || step_failed "tests $preset"
  phase_done "tests $preset"
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$summary" ]; then
    step_failed "tests $preset (no summary)"
    continue
  fi
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
done
wait "$names_check" || step_failed "names"
cat build/check-names.log
trap - EXIT
print_phases
echo "$passed passed, $failed failed"
if [ ${#failed_steps[@]} -gt 0 ]; then
  printf 'failed steps: %s\n' "$(IFS=,; echo "${failed_steps[*]}" | sed 's/,/, /g')"
  exit 1
fi
