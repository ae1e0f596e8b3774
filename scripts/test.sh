#!/bin/sh
# Installs the dependencies, builds, and runs every test: once plainly and
# once under AddressSanitizer and UndefinedBehaviorSanitizer. Run as root:
# the tests build throwaway appliances with namespaces, mounts and loop devices.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)

run_suite() {
    dir=$1
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

run_suite build
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build-sanitize -DOVRI_SANITIZE=ON
echo "all tests passed"
