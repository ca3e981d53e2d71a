#!/usr/bin/env bash
# Installs the given Debian packages that are not installed yet (as root; CI starts fresh).
# Updates apt's lists first, unless told that the caller has just done so.
#   scripts/require-packages.sh [--no-update] PACKAGE...
set -euo pipefail
update=1
if [[ ${1:-} == --no-update ]]; then
  update=0
  shift
fi
missing=()
for package in "$@"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$package")
done
((${#missing[@]} == 0)) && exit 0
echo "installing: ${missing[*]}" >&2
apt=$(dirname "${BASH_SOURCE[0]}")/apt-get.sh
((update == 0)) || "$apt" update -q >&2
"$apt" install -y -q --no-install-recommends "${missing[@]}" >&2
