#!/bin/sh
# Builds the updater and the appliance sandbox's launcher, then runs the
# updater in throwaway appliances: its usage and a complete upgrade run of a
# sample patch (loop-device boot and system partitions, a tmpfs volume), then
# an upgrade whose BIOS flash tool fails and whose second boot partition is
# rolled back. For each it shows every progress record, the run's system log
# and update log lines, what changed on the boot partitions and the volume,
# and the exit status. Nothing of this machine is changed: the appliances are
# overlays in a private mount namespace that vanish with the launcher. The
# installation and build output goes to a log in the build folder. Ends with
# 0 when both runs end as they should. Run as root; safe to run again.
set -eu
cd "$(dirname "$0")/.."
build=${OVRI_DEMO_BUILD_DIR:-build}
mkdir -p "$build"
log="$(cd "$build" && pwd)/demo-setup.log"
: >"$log"

# One line on the screen per step, with its time; its output goes to the
# log, whose tail is shown when the step fails.
step() {
    title=$1
    shift
    printf '%s ... ' "$title"
    start=$(date +%s)
    if "$@" >>"$log" 2>&1; then
        echo "$(($(date +%s) - start)) s"
        return 0
    else
        status=$?
    fi
    echo "failed (status $status) after $(($(date +%s) - start)) s; the log's last lines:"
    tail -n 30 "$log" | sed 's/^/   /'
    echo "whole log: $log"
    exit 1
}

echo "setup output goes to the log: $log"
step "installing the dependencies" ./scripts/install-deps.sh
step "configuring" cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
step "building updater and appliance-sandbox" \
    cmake --build "$build" -j "${JOBS:-$(nproc)}" --target updater appliance-sandbox
exec "$build/tests/appliance-sandbox" --demo "$build/updater/updater"
