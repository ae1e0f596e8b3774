#!/bin/sh
# Installs the dependencies, builds, and runs every test: once plainly and
# once under AddressSanitizer and UndefinedBehaviorSanitizer. Run as root:
# the tests build throwaway appliances with namespaces, mounts and loop
# devices.
#
# Both suites run even when the first fails; each ends with one line saying
# how many tests ran and failed, and how long its build and its tests took.
# The exit status is non-zero when either failed.
#
#   JOBS=4 ./scripts/test.sh     # build with 4 jobs (default: every core)
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}
case $jobs in
    '' | *[!0-9]* | 0)
        echo "test.sh: JOBS must be a positive number, not '$jobs'" >&2
        exit 2
        ;;
esac
# Much of a case's time is spent waiting on the updater's own pauses (the
# five seconds before a boot partition is read back, a busy unmount's
# retries), not on a core: more cases than cores keep the cores busy. Each
# case more at once also makes every fork, exec and exit dearer in the
# kernel, the sanitized programs' above all: twice as many plain cases as
# cores, and half as many again sanitized ones, took the least time.
plain_jobs=$((jobs * 2))
sanitized_jobs=$(((jobs * 3 + 1) / 2))

summaries=""
failed=0

now() { date +%s; }

# run_suite <name> <build folder> <cases at once> [cmake options...]
run_suite() {
    name=$1
    dir=$2
    test_jobs=$3
    shift 3
    log="$dir/ctest.log"
    t0=$(now)
    if ! cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null ||
        ! cmake --build "$dir" -j "$jobs"; then
        summaries="$summaries$name: the build failed after $(($(now) - t0)) s
"
        failed=1
        return
    fi
    t1=$(now)
    status=0
    (cd "$dir" && ctest --output-on-failure -j "$test_jobs") >"$log" 2>&1 || status=$?
    t2=$(now)
    # The failures and their output, without the lines of every passing test.
    grep -v -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed|^ +Start +[0-9]+: ' "$log" || true
    total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)
    nfailed=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of .*/\1/p' "$log" | tail -n 1)
    if [ -z "$total" ]; then
        total=0
        nfailed="?"
        status=1
    fi
    if [ "$status" -ne 0 ]; then
        failed=1
    fi
    summaries="$summaries$name: $total tests run, $nfailed failed (build $((t1 - t0)) s, tests $((t2 - t1)) s; log $log)
"
}

run_suite plain build "$plain_jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite sanitized build-sanitize "$sanitized_jobs" -DOVRI_SANITIZE=ON

printf '\n%s' "$summaries"
if [ "$failed" -ne 0 ]; then
    echo "some tests failed"
    exit 1
fi
echo "all tests passed"
