#!/bin/sh
# Times the test command as a new user meets it: a fresh copy of this tree
# in a temporary folder under /tmp (whose name holds a blank), where
# ./scripts/test.sh runs from nothing built; then one source file is
# changed and the command runs again. Prints the time of each phase of
# both runs. The copy is removed at the end. Run as root.
#
#   JOBS=4 ./scripts/time-tests.sh     # as test.sh, every core by default
set -eu
cd "$(dirname "$0")/.."
src=$(pwd)
top=$(mktemp -d /tmp/ovri-timing.XXXXXX)
trap 'rm -rf "$top"' EXIT
tree="$top/clone with a blank"
mkdir "$tree"
tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$tree" -xf -

now() { date +%s; }

# run <label>: the test command in the copy, its summary lines kept.
run() {
    label=$1
    out="$top/$label.out"
    t0=$(now)
    status=0
    (cd "$tree" && ./scripts/test.sh) >"$out" 2>&1 || status=$?
    t1=$(now)
    echo "$label: $((t1 - t0)) s in all, exit status $status"
    grep -E '^(plain|sanitized): ' "$out" | sed 's/; log .*)$/)/; s/^/   /'
}

echo "cores: $(nproc), jobs: ${JOBS:-$(nproc)}"
run "from a fresh copy"
# A one-line change in a base library source: one file compiles again and
# every program that links the library is linked again.
echo "/* timing */" >>"$tree/base/list_append.cpp"
run "after a one-file change"
