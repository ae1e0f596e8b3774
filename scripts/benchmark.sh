#!/bin/sh
# Times an upgrade run of a realistic sample patch (a system image of
# 256 MiB, boot images of 32 MiB) in a throwaway appliance against the same
# data work done directly by the tools (xz -dc, cp, cksum) in the same
# appliance, and prints the ratio. Sizes in MiB may be given:
#   scripts/benchmark.sh [system-MiB [boot-image-MiB]]
# Nothing of this machine is changed. Run as root.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
build=${OVRI_BENCH_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target updater appliance-sandbox
exec "$build/tests/appliance-sandbox" --benchmark "$build/updater/updater" "${1:-256}" "${2:-32}"
