#!/bin/sh
# Installs what building, testing and the demo need, from Debian's packages.
# Safe to run again: apt-get skips what is already there.
set -eu
if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: run as root (the sandbox needs namespaces, mounts and loop devices)" >&2
    exit 1
fi
PKGS="build-essential cmake pkg-config libjson-c-dev libicu-dev googletest libgtest-dev libgmock-dev \
e2fsprogs xz-utils util-linux mount coreutils kmod faketime"
missing=""
for p in $PKGS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    # shellcheck disable=SC2086
    apt-get install -y -q --no-install-recommends $missing
fi
