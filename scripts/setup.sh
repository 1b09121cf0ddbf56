#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when some are missing.
set -euo pipefail
# A stamp keyed on this script's text skips the package checks once they
# passed: the up-to-date path of ./dev run stays fast.
top=$(cd "$(dirname "$0")/.." && pwd)
stamp="$top/build/.setup-$(sha256sum "$0" | cut -c1-16)"
[ -f "$stamp" ] && exit 0
pkgs=(cmake ninja-build g++ libssl-dev libpcre3-dev libaio-dev libpcl1-dev bison flex ccache mold
      googletest libgtest-dev libbenchmark-dev libsqlite3-dev python3 clang postgresql-15 postgresql-15-postgis-3 libpq-dev
      libreadline-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
mkdir -p "$top/build"
rm -f "$top"/build/.setup-*
touch "$stamp"
