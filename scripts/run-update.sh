#!/usr/bin/env bash
# The main job: installs what is missing, builds the native and win64 presets, then runs one real update of
# KeltoAgent.exe under Wine against kelto-service on loopback over HTTPS (sample catalogue, devices with older
# drivers, a headless browser picking the offered drivers) and prints what happened. Exits non-zero if a step failed.
# --plain-http runs it over plain HTTP; --desktop with your own browser and tray.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target kelto-service
cmake --preset win64 >/dev/null
# The signed installer too, checked with the build's throwaway code-signing certificate; kelto_trust_root puts
# the run's throwaway CA into the prefix's trusted roots.
cmake --build --preset win64 -j "$(nproc)" --target KeltoAgent KeltoWindowDriver kelto_trust_root \
  kelto_verify_signatures
PYTHONPATH=harness exec /usr/bin/python3 scripts/update-run/update_run.py --native build/native --win64 build/win64 "$@"
