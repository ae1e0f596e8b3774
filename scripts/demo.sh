#!/bin/sh
# Builds the updater and the appliance sandbox's launcher, then runs the
# updater in a throwaway appliance: its usage, then a complete upgrade run
# of a sample patch (loop-device boot and system partitions, a tmpfs
# volume), with the progress records as they come, the system log, the
# update log, what changed on the boot partitions and the volume, the
# recover-patch check and the exit status. Nothing of this machine is
# changed: the appliance is an overlay in a private mount namespace that
# vanishes with the launcher. Run as root; safe to run again.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
build=${OVRI_DEMO_BUILD_DIR:-build}
jobs=$(nproc)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target updater appliance-sandbox
exec "$build/tests/appliance-sandbox" --demo "$build/updater/updater"
