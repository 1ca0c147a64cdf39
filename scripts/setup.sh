#!/bin/sh
# Installs what building and testing need on a Debian machine (as root).
set -e
PKGS="g++ cmake make clang-format libgtest-dev libbenchmark-dev libfathom-dev imagemagick"
missing=""
for p in $PKGS; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" != 0 ]; then
  echo "missing packages:$missing (run as root to install them)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >&2
apt-get install -y -qq $missing >&2
