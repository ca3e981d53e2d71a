#!/usr/bin/env bash
# Installs the given Debian packages that are not installed yet (as root; CI starts fresh).
set -euo pipefail
missing=()
for package in "$@"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$package")
done
((${#missing[@]} == 0)) && exit 0
echo "installing: ${missing[*]}" >&2
apt=$(dirname "${BASH_SOURCE[0]}")/apt-get.sh
"$apt" update -q >&2
"$apt" install -y -q --no-install-recommends "${missing[@]}" >&2
