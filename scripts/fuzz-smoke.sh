#!/usr/bin/env bash
# Short fuzzing of every libFuzzer target: configures a clang build in build/fuzz, builds the target kelto_fuzzers
# (see tests/fuzz/CMakeLists.txt) and runs each *_fuzzer found there from its seeds, about FUZZ_SECONDS (30) in all.
# Exits non-zero when a target crashes, trips a sanitizer or hangs; the failing input is kept in build/fuzz/artifacts.
# A long run by hand: FUZZ_SECONDS=3600 scripts/fuzz-smoke.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/fuzz
total_seconds=${FUZZ_SECONDS:-30}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKELTO_BUILD_FUZZ=ON -DKELTO_BUILD_TESTS=OFF -DKELTO_BUILD_BENCH=OFF >/dev/null
mkdir -p "$build/logs"
build_start=$SECONDS
if ! cmake --build "$build" --target kelto_fuzzers -j2 >"$build/logs/build.log" 2>&1; then
  echo "fuzz-smoke: building the fuzz targets failed:" >&2
  grep -E -A12 'FAILED|error' "$build/logs/build.log" | head -n 60 >&2
  exit 1
fi

mapfile -t fuzzers < <(find "$build" -path "$build/CMakeFiles" -prune -o -type f -perm -u+x -name '*_fuzzer' -print | sort)
if [ ${#fuzzers[@]} -eq 0 ]; then
  echo "fuzz-smoke: no *_fuzzer executables in $build" >&2
  exit 1
fi
seconds=$((total_seconds / ${#fuzzers[@]}))
[ "$seconds" -ge 3 ] || seconds=3

echo "fuzz-smoke: fuzz targets built in $((SECONDS - build_start))s"
fuzz_start=$SECONDS

mkdir -p "$build/artifacts"
status=0
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer")
  corpus="$build/corpus/$name"  # new inputs go here, never into the seed folders of the source tree
  mkdir -p "$corpus"
  seeds=()
  if [ -f "$fuzzer.seeds" ]; then
    while IFS= read -r dir; do [ -d "$dir" ] && seeds+=("$dir"); done <"$fuzzer.seeds"
  fi
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="$build/artifacts/$name-")
  [ -f "$fuzzer.dict" ] && options+=(-dict="$fuzzer.dict")
  if [ -f "$fuzzer.options" ]; then  # later flags win, so a target's own limits replace the defaults
    while IFS= read -r option; do [ -n "$option" ] && options+=("$option"); done <"$fuzzer.options"
  fi
  log="$build/logs/$name.log"
  if "$fuzzer" "${options[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    echo "fuzz-smoke: $name clean (${runs:-?} runs in ${seconds}s)"
  else
    echo "fuzz-smoke: $name FAILED, log $log:" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
done
echo "fuzz-smoke: ${#fuzzers[@]} targets fuzzed in $((SECONDS - fuzz_start))s"
exit $status
