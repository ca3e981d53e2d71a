#!/usr/bin/env bash
# apt-get, one call at a time among this project's scripts. ./test runs builds side by side,
# and each may install packages or update apt's lists: apt waits for dpkg's lock when told to,
# but a second `apt-get update` fails at once on the lock of the lists. Waits for other users
# of dpkg too (up to 10 minutes).
#   scripts/apt-get.sh ARG...   (as root)
set -euo pipefail
exec {lock}>/run/lock/bfs-upload-apt.lock
flock "$lock"
export DEBIAN_FRONTEND=noninteractive
exec apt-get -o DPkg::Lock::Timeout=600 "$@"
