#!/bin/sh
# Installs what building, testing and the demo need, from Debian's packages.
# Safe to run again: apt-get skips what is already there.
set -eu
if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: run as root (the sandbox needs namespaces, mounts and loop devices)" >&2
    exit 1
fi
PKGS="build-essential cmake ninja-build pkg-config libjson-c-dev libicu-dev googletest libgtest-dev libgmock-dev \
e2fsprogs xz-utils util-linux mount coreutils kmod faketime"
missing=""
for p in $PKGS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
# Another package manager (an unattended upgrade, a second shell) may hold
# apt's locks for a while: wait for it, for up to ten minutes, instead of
# failing at once. Any other failure ends the script.
apt_waiting() {
    tries=0
    err=$(mktemp)
    while :; do
        if "$@" 2>"$err"; then
            rm -f "$err"
            return 0
        fi
        cat "$err" >&2
        if ! grep -q -e 'Could not get lock' -e 'Unable to acquire the dpkg frontend lock' -e 'Unable to lock' "$err"; then
            rm -f "$err"
            return 1
        fi
        tries=$((tries + 1))
        if [ "$tries" -ge 120 ]; then
            rm -f "$err"
            return 1
        fi
        echo "install-deps: another package manager holds apt's lock; waiting for it" >&2
        sleep 5
    done
}
if [ -n "$missing" ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt_waiting apt-get -o DPkg::Lock::Timeout=600 update -q
    # shellcheck disable=SC2086
    apt_waiting apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends $missing
fi
